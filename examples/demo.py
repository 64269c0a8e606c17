"""A short walk through kiv_sdk: build a character's manifest, edit it, write it, hash it, commit it."""
import json
import os
import tempfile

from kiv_sdk import _native as kiv


def show(label, value):
    print(f"{label:<28} {value}")


def main():
    print(f"kiv_sdk native core {kiv.version()}\n")

    # Addresses and entity types.
    uri = kiv.uri_format("studio", "character", "alice", "properties.age")
    show("formatted URI", uri)
    show("parsed", kiv.parse_uri(uri))
    show("manifest path", kiv.uri_manifest_path(uri))
    show("world manifest path", kiv.uri_manifest_path("kiv://studio/world/main"))
    try:
        kiv.entity_type_parse("scene.v2")
    except ValueError as e:
        show("refused entity type", e)

    # A manifest: built, edited, written as YAML, hashed.
    m = kiv.manifest_new("studio", "character", "alice", "Alice")
    m = kiv.manifest_set_property(m, "age", "12")
    m = kiv.manifest_set_property(m, "traits", "[curious, brave]")
    m = kiv.manifest_add_reference(m, "home", "kiv://studio/location/wonderland")
    portrait = kiv.content_hash_from_bytes(b"\x89PNG...portrait bytes...")
    m = kiv.manifest_set_representation(m, "portrait", portrait, "png", None, "production")
    m = kiv.manifest_bump_version(m)
    yaml_text = kiv.manifest_to_yaml(m)
    print("\nmanifest YAML:\n" + yaml_text)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "alice.yaml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(yaml_text)
        with open(path, encoding="utf-8") as f:
            back = kiv.manifest_from_yaml(f.read())
    show("read back equal", json.loads(back) == json.loads(m))
    manifest_hash = kiv.manifest_content_hash(m)
    show("content hash", manifest_hash)
    show("schema check", kiv.validate_manifest(m))

    # A commit recording the edit.
    changes = json.dumps([json.loads(kiv.change_set("properties.age", "12")),
                          json.loads(kiv.change_append("properties.traits", "brave"))])
    commit = kiv.commit_new("alice@example.org", "Give Alice an age", manifest_hash, changes)
    show("commit id", json.loads(commit)["id"])
    show("commit id verifies", kiv.commit_verify_id(commit))
    show("commit schema check", kiv.validate_commit(commit))

    # A three-way merge of two edits of the same document, and a diff.
    schema = json.dumps({"schema": {"version": "1.0", "properties": {
        "traits": {"type": "array",
                   "merge": {"type": "set_union", "identity": {"mode": "primitive_value"}}}}}})
    base = json.dumps({"name": "Alice", "traits": ["curious"]})
    current = json.dumps({"name": "Alice", "traits": ["curious", "brave"]})
    proposed = json.dumps({"name": "Alice Liddell", "traits": ["curious", "kind"]})
    show("merge", kiv.merge_merge(schema, base, current, proposed))
    show("diff", kiv.merge_diff(schema, base, proposed))


if __name__ == "__main__":
    import demo_repo
    import demo_resolve
    import demo_storage

    main()
    print()
    demo_repo.main()
    print()
    demo_resolve.main()
    print()
    demo_storage.main()
