"""content_hash_from_bytes beside the blake3 package (single-threaded, as it is by default) on bytes, a
bytearray and a memoryview of 1 KiB, 1 MiB and 64 MiB: all three are read in place.

Targets: at least 0.95 of its throughput on 64 MiB whatever the form; on 1 KiB, where the per-call overhead
dominates, a time per call no worse than 1.5 times its own (ratio >= 0.67).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from harness import compare  # noqa: E402

import blake3  # noqa: E402

from kiv_sdk import _native as native  # noqa: E402


def theirs(data):
    return "blake3:" + blake3.blake3(data).hexdigest()


def main():
    cases = (("1 KiB", 1 << 10, 100_000, 0.67), ("1 MiB", 1 << 20, 500, None), ("64 MiB", 64 << 20, 5, 0.95))
    verdicts = []
    for label, size, number, target in cases:
        raw = os.urandom(size)
        for form, data in (("bytes", raw), ("bytearray", bytearray(raw)), ("memoryview", memoryview(bytearray(raw)))):
            assert native.content_hash_from_bytes(data) == theirs(data)
            ratio = compare(f"content_hash_from_bytes ({label} {form})",
                            lambda d=data: native.content_hash_from_bytes(d), lambda d=data: theirs(d), number,
                            repeat=3 if size > (1 << 20) else 5)
            if target is not None:
                verdicts.append(f"{label} {form}: {ratio:.2f}x (target {target}x) "
                                f"{'met' if ratio >= target else 'NOT met'}")
        del raw
    for v in verdicts:
        print(v)


if __name__ == "__main__":
    main()
