"""parse_manifest, manifest_to_yaml and manifest_content_hash on a small manifest (about 20 keys) and a large
one (about 5,000 properties with nested values), beside what a Python user would otherwise write: PyYAML with
its C loader and dumper plus the json module (and the blake3 package for the hash).

Target: at least 3 times faster than the PyYAML pipeline on both sizes.

Then the small edits, manifest_set_property (values "1", "calm" and "true") and manifest_bump_version, on a
manifest of 50 properties (about 5.6 KB as json.dumps lays it out, 5.2 KB compact), beside orjson's and the
json module's loads + change + dumps, timed in turn.

Target: at least 1.6x orjson, spaced and compact.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from harness import compare, compare_interleaved  # noqa: E402

import blake3  # noqa: E402
import orjson  # noqa: E402
import yaml  # noqa: E402

from kiv_sdk import _native as native  # noqa: E402

TARGET = 3.0
EDIT_TARGET = 1.6
WORDS = ["amber", "brave", "coastal", "drift", "ember", "fable", "glint", "harbor", "iris", "juniper"]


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


def edit_manifest(n_props=50):
    """A manifest as the module writes it (map keys in order) with texts, numbers, lists and nested maps."""
    props = {}
    for i in range(n_props):
        kind = i % 6
        key = f"{WORDS[i % 10]}_{i:02d}"
        if kind == 0:
            props[key] = (f"A weathered keeper of the north light, number {i}, who collects sea glass along the "
                          "shore at dawn, keeps a log of every passing ship and speaks mostly in riddles.")
        elif kind == 1:
            props[key] = i * 37
        elif kind == 2:
            note = {"by": "the archive editor",
                    "text": "first seen at the harbor market\nlast seen near the old lighthouse"}
            props[key] = {"weight": i / 4, "tags": [WORDS[i % 10], WORDS[(i + 3) % 10], "seen", "remembered"],
                          "open": i % 2 == 0, "note": note}
        elif kind == 3:
            props[key] = [WORDS[(i + k) % 10] for k in range(5)]
        elif kind == 4:
            props[key] = {"x": i, "y": -i, "z": 0.5 + i, "label": f"waypoint {i} on the coastal road"}
        else:
            props[key] = i % 3 == 0
    return {
        "id": "kiv://demo/character/mira", "name": "Mira of the Northern Light", "entity_type": "character",
        "version": 3, "principals": {"owners": ["alice"], "maintainers": ["bob", "carol"]},
        "properties": dict(sorted(props.items())),
        "representations": {
            "portrait": {"hash": "blake3:" + "ab" * 32, "format": "png", "tier": "hero"},
            "sheet": {"hash": "blake3:" + "cd" * 32, "format": "pdf", "uri": "s3://bucket/mira/sheet.pdf"}},
        "references": {"home": "kiv://demo/location/town", "mentor": "kiv://demo/character/oren"},
        "provenance": {"model": "m1", "seed": "7", "parameters": {"temperature": "0.7"},
                       "created_at": "2024-05-01T12:00:00Z"},
        "metadata": {"note": "generated", "reviewed": True},
    }


def edits():
    verdicts = []
    for layout, separators in (("spaced", None), ("compact", (",", ":"))):
        text = json.dumps(edit_manifest(), separators=separators)
        label = f"50 properties, {layout}, {len(text):,} bytes"
        cases = [(f"manifest_set_property {value!r}", lambda v=value: native.manifest_set_property(text, "mood", v),
                  parsed) for value, parsed in (("1", 1), ("calm", "calm"), ("true", True))]
        cases.append(("manifest_bump_version", lambda: native.manifest_bump_version(text), None))
        for name, ours, parsed in cases:
            def change(m, parsed=parsed):
                if parsed is None:
                    m["version"] += 1
                else:
                    m["properties"]["mood"] = parsed
                return m

            peers = {"orjson": lambda: orjson.dumps(change(orjson.loads(text))),
                     "json": lambda: json.dumps(change(json.loads(text)), separators=(",", ":"))}
            ratio = compare_interleaved(f"{name} ({label})", ours, peers, 2000)["orjson"]
            verdicts.append(f"{name} ({label}) against orjson loads + change + dumps: {ratio:.2f}x "
                            f"(target {EDIT_TARGET}x) {'met' if ratio >= EDIT_TARGET else 'NOT met'}")
    return verdicts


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
    verdicts += edits()
    for v in verdicts:
        print(v)


if __name__ == "__main__":
    main()
