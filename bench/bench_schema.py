"""validate_manifest and validate_commit beside the jsonschema package's Draft202012Validator over the same JSON."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from harness import compare  # noqa: E402

import jsonschema  # noqa: E402

from kiv_sdk import _native as native  # noqa: E402

HASH = "blake3:" + "0123456789abcdef" * 4


def manifest(n_props, n_reps):
    return json.dumps({
        "id": "kiv://tinvale/character/piper",
        "name": "Piper",
        "entity_type": "character",
        "version": 3,
        "principals": {"owners": ["did:key:alice"], "maintainers": ["bob@example.com"]},
        "properties": {f"p{i:04}": {"value": i, "tags": ["a", "b"]} for i in range(n_props)},
        "representations": {f"r{i:04}": {"hash": HASH, "format": "png", "uri": f"s3://b/{i}.png",
                                         "tier": "production"} for i in range(n_reps)},
        "references": {"appears_in": ["kiv://tinvale/scene/one", "kiv://tinvale/scene/two"]},
        "provenance": {"model": "m", "prompt_hash": HASH, "seed": "7", "parameters": {"chaos": "5"},
                       "derived_from": "kiv://tinvale/character/piper", "created_at": "2024-05-01T12:00:00Z"},
    }, separators=(",", ":"))


COMMIT = json.dumps({
    "id": "ab" * 32, "parent": "cd" * 32, "timestamp": "2024-01-02T03:04:05Z", "author": "a", "message": "m",
    "manifest_hash": HASH, "changes": [{"path": f"properties.p{i}", "operation": "set", "new_value": "v"}
                                       for i in range(5)],
})


def theirs(validator, text):
    return list(validator.iter_errors(json.loads(text)))


def main():
    manifest_doc = jsonschema.Draft202012Validator(json.loads(native.manifest_schema_json()))
    commit_doc = jsonschema.Draft202012Validator(json.loads(native.commit_schema_json()))
    ratios = []
    for label, text, number in (("typical", manifest(8, 2), 5_000), ("large", manifest(500, 200), 100)):
        assert native.validate_manifest(text) == '{"valid":true}' and not theirs(manifest_doc, text)
        ratios.append(compare(f"validate_manifest ({label}, {len(text)} bytes)",
                              lambda t=text: native.validate_manifest(t),
                              lambda t=text: theirs(manifest_doc, t), number))
    assert native.validate_commit(COMMIT) == '{"valid":true}' and not theirs(commit_doc, COMMIT)
    ratios.append(compare("validate_commit", lambda: native.validate_commit(COMMIT),
                          lambda: theirs(commit_doc, COMMIT), 5_000))
    print(f"{'lowest ratio':<48} {min(ratios):.2f}x (target 20x)")


if __name__ == "__main__":
    main()
