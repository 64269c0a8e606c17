"""validate_manifest and validate_commit beside fastjsonschema and the jsonschema package's
Draft202012Validator over the same JSON (each peer reads the text with json.loads, as a caller would).

Targets: at least 3x fastjsonschema and 10x jsonschema on small and large manifests.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from harness import best_time  # noqa: E402

import fastjsonschema  # noqa: E402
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
        "properties": {f"p{i:05}": {"value": i, "tags": ["a", "b"], "note": f"text {i}"} for i in range(n_props)},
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


def main():
    manifest_schema = json.loads(native.manifest_schema_json())
    commit_schema = json.loads(native.commit_schema_json())
    js_manifest = jsonschema.Draft202012Validator(manifest_schema)
    js_commit = jsonschema.Draft202012Validator(commit_schema)
    fast_manifest = fastjsonschema.compile(manifest_schema)
    fast_commit = fastjsonschema.compile(commit_schema)

    def fast(check):
        def run(text):
            check(json.loads(text))
        return run

    def slow(validator):
        def run(text):
            return list(validator.iter_errors(json.loads(text)))
        return run

    rows = (("validate_manifest, 8 properties", native.validate_manifest, manifest(8, 2), 5_000,
             fast(fast_manifest), slow(js_manifest)),
            ("validate_manifest, 10,000 properties", native.validate_manifest, manifest(10_000, 200), 20,
             fast(fast_manifest), slow(js_manifest)),
            ("validate_commit", native.validate_commit, COMMIT, 5_000, fast(fast_commit), slow(js_commit)))
    lowest_fast = lowest_slow = float("inf")
    for label, ours, text, number, peer_fast, peer_slow in rows:
        assert ours(text) == '{"valid":true}' and not peer_slow(text)
        peer_fast(text)
        t_ours = best_time(lambda: ours(text), number)
        t_fast = best_time(lambda: peer_fast(text), number)
        slow_number = max(1, number // 10)
        t_slow = best_time(lambda: peer_slow(text), slow_number) * number / slow_number
        lowest_fast = min(lowest_fast, t_fast / t_ours)
        lowest_slow = min(lowest_slow, t_slow / t_ours)
        print(f"{label:<40} ({len(text):>9,} bytes) ours {t_ours / number * 1e6:9.1f} us   "
              f"fastjsonschema {t_fast / t_ours:6.2f}x   jsonschema {t_slow / t_ours:7.2f}x")
    print(f"lowest against fastjsonschema: {lowest_fast:.2f}x (target 3x) {'met' if lowest_fast >= 3 else 'NOT met'}")
    print(f"lowest against jsonschema: {lowest_slow:.2f}x (target 10x) {'met' if lowest_slow >= 10 else 'NOT met'}")


if __name__ == "__main__":
    main()
