"""parse_manifest (YAML text to manifest JSON) beside PyYAML's C-accelerated safe loader plus json.dumps, on a
small manifest and on one with 2,000 nested properties. Also the time a nested-alias text takes to be refused.

Target: at least as fast as the PyYAML pipeline (ratio >= 1.0) on both manifests.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import compare  # noqa: E402

import yaml  # noqa: E402

from kiv_sdk import _native as native  # noqa: E402

Loader = getattr(yaml, "CSafeLoader", yaml.SafeLoader)

HEAD = "id: kiv://r/character/x\nname: X\nentity_type: character\nversion: 3\n"


def small():
    return HEAD + "principals:\n  owners: [alice]\nproperties:\n  traits: [brave, loyal]\n  age: 30\n" \
        "representations:\n  main:\n    hash: blake3:00\n    format: png\nreferences: {}\n"


def large():
    props = "".join(f"  p{i}:\n    name: item {i}\n    tags: [a, b, c]\n    weight: {i}.5\n" for i in range(2000))
    return HEAD + "properties:\n" + props + "representations: {}\nreferences: {}\n"


def theirs(text):
    return json.dumps(yaml.load(text, Loader=Loader), separators=(",", ":"))


def main():
    verdicts = []
    for label, text, number in (("small manifest", small(), 20_000), ("2,000 properties", large(), 20)):
        native.parse_manifest(text)
        ratio = compare(f"parse_manifest ({label})", lambda t=text: native.parse_manifest(t),
                        lambda t=text: theirs(t), number)
        verdicts.append(f"{label}: {ratio:.2f}x (target 1.0x) {'met' if ratio >= 1.0 else 'NOT met'}")

    lines = ["  a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]"]
    for prev, cur in zip("abcdefgh", "bcdefghi"):
        lines.append(f"  {cur}: &{cur} [" + ", ".join(["*" + prev] * 9) + "]")
    laughs = HEAD + "properties:\n" + "\n".join(lines) + "\n"
    start = time.perf_counter()
    try:
        native.parse_manifest(laughs)
    except ValueError as e:
        print(f"nested aliases refused in {1000 * (time.perf_counter() - start):.1f} ms: {e}")
    for v in verdicts:
        print(v)


if __name__ == "__main__":
    main()
