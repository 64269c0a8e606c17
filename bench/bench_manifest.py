"""parse_manifest, manifest_to_yaml and manifest_content_hash on a small manifest (about 20 keys) and a large
one (about 5,000 properties with nested values), beside what a Python user would otherwise write: PyYAML with
its C loader and dumper plus the json module (and the blake3 package for the hash).

Target: at least 3 times faster than the PyYAML pipeline on both sizes.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from harness import compare  # noqa: E402

import blake3  # noqa: E402
import yaml  # noqa: E402

from kiv_sdk import _native as native  # noqa: E402

TARGET = 3.0


def manifest(n_props):
    props = {}
    for i in range(n_props):
        kind = i % 5
        if kind == 0:
            props[f"p{i:05d}"] = f"text value {i}: with a colon"
        elif kind == 1:
            props[f"p{i:05d}"] = i * 7
        elif kind == 2:
            props[f"p{i:05d}"] = {"a": i, "b": [1.5, "x", True, None], "c": {"d": "line one\nline two"}}
        elif kind == 3:
            props[f"p{i:05d}"] = ["brave", "curious", str(i)]
        else:
            props[f"p{i:05d}"] = "true"
    return {
        "id": "kiv://demo/character/mira", "name": "Mira", "entity_type": "character", "version": 3,
        "principals": {"owners": ["alice"], "maintainers": ["bob"]},
        "properties": props,
        "representations": {"portrait": {"hash": "blake3:" + "ab" * 32, "format": "png", "tier": "hero"}},
        "references": {"home": "kiv://demo/location/town"},
        "provenance": {"model": "m1", "seed": "7", "created_at": "2024-05-01T12:00:00Z"},
        "metadata": {"note": "generated"},
    }


def py_parse(text):
    # PyYAML reads the timestamp as a datetime; str() keeps the pipeline a plain JSON round trip.
    return json.dumps(yaml.load(text, Loader=yaml.CSafeLoader), separators=(",", ":"), default=str)


def py_to_yaml(json_text):
    return yaml.dump(json.loads(json_text), Dumper=yaml.CSafeDumper, allow_unicode=True, sort_keys=False,
                     default_flow_style=False, width=-1)


def py_hash(json_text):
    return "blake3:" + blake3.blake3(py_to_yaml(json_text).encode()).hexdigest()


def main():
    verdicts = []
    for label, n_props, number in (("small", 12, 5000), ("large", 5000, 5)):
        json_text = json.dumps(manifest(n_props))
        yaml_text = native.manifest_to_yaml(json_text)
        assert json.loads(native.parse_manifest(yaml_text))["properties"] == json.loads(py_parse(yaml_text))["properties"]
        for name, ours, theirs in (
            ("parse_manifest", lambda: native.parse_manifest(yaml_text), lambda: py_parse(yaml_text)),
            ("manifest_to_yaml", lambda: native.manifest_to_yaml(json_text), lambda: py_to_yaml(json_text)),
            ("manifest_content_hash", lambda: native.manifest_content_hash(json_text), lambda: py_hash(json_text)),
        ):
            ratio = compare(f"{name} ({label})", ours, theirs, number)
            verdicts.append(f"{name} ({label}): {ratio:.2f}x (target {TARGET}x) "
                            f"{'met' if ratio >= TARGET else 'NOT met'}")
    for v in verdicts:
        print(v)


if __name__ == "__main__":
    main()
