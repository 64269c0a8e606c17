"""content_hash_from_bytes beside the blake3 package (single-threaded) on 1 KiB, 1 MiB and 256 MiB.

Targets: at least 0.9 of its throughput on 256 MiB; on 1 KiB, where the per-call overhead dominates, a
time per call no worse than 1.5 times its own (ratio >= 0.67).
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
    cases = (("1 KiB", 1 << 10, 100_000, 0.67), ("1 MiB", 1 << 20, 500, None), ("256 MiB", 256 << 20, 2, 0.9))
    verdicts = []
    for label, size, number, target in cases:
        data = os.urandom(size)
        assert native.content_hash_from_bytes(data) == theirs(data)
        ratio = compare(f"content_hash_from_bytes ({label})", lambda d=data: native.content_hash_from_bytes(d),
                        lambda d=data: theirs(d), number, repeat=3 if size > (1 << 20) else 5)
        if target is not None:
            verdicts.append(f"{label}: {ratio:.2f}x (target {target}x) {'met' if ratio >= target else 'NOT met'}")
        del data
    for v in verdicts:
        print(v)


if __name__ == "__main__":
    main()
