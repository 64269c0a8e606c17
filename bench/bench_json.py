"""manifest_set_property and manifest_bump_version (a JSON manifest read, changed and written back) beside
orjson's loads and dumps of the same text: on a 50-property manifest and one of about 1.28 MB in compact
text, and on manifests of 50 and 10,000 properties as json.dumps lays them out by default (", " and ": ").

Target: at least 1.5x orjson loads + dumps at every size, compact or spaced.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from bench_manifest import manifest as manifest_value  # noqa: E402
from harness import compare  # noqa: E402

import orjson  # noqa: E402

from kiv_sdk import _native as native  # noqa: E402

TARGET = 1.5


def manifest(n_props, spaced=False):
    return json.dumps(manifest_value(n_props), separators=None if spaced else (",", ":"))


def main():
    verdicts = []
    for label, n_props, spaced, number in (("50 properties", 50, False, 5000), ("large", 35_000, False, 10),
                                           ("50 properties, spaced", 50, True, 5000),
                                           ("10,000 properties, spaced", 10_000, True, 30)):
        text = manifest(n_props, spaced)
        label = f"{label}, {len(text):,} bytes"

        def peer_set():
            m = orjson.loads(text)
            m["properties"]["mood"] = "calm"
            return orjson.dumps(m)

        def peer_bump():
            m = orjson.loads(text)
            m["version"] += 1
            return orjson.dumps(m)

        for name, ours, theirs in (
            ("manifest_set_property", lambda: native.manifest_set_property(text, "mood", "calm"), peer_set),
            ("manifest_bump_version", lambda: native.manifest_bump_version(text), peer_bump),
        ):
            ratio = compare(f"{name} ({label})", ours, theirs, number)
            verdicts.append(f"{name} ({label}) against orjson loads + dumps: {ratio:.2f}x (target {TARGET}x) "
                            f"{'met' if ratio >= TARGET else 'NOT met'}")
    for v in verdicts:
        print(v)


if __name__ == "__main__":
    main()
