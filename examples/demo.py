"""A short walk through kiv_sdk: addresses, a character's manifest built, edited, written and hashed, a commit
recording the edit, a three-way merge with its conflicts; then a repository under version control, URI
resolution and media storage (demo_repo.py, demo_resolve.py, demo_storage.py)."""
import json
import os
import tempfile

from kiv_sdk import _native as kiv

from demo_output import block, heading, show


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def addresses():
    heading("addresses and entity types")
    uri = kiv.uri_format("studio", "character", "alice", "properties.age")
    show("formatted URI", uri)
    show("parsed URI", kiv.parse_uri(uri))
    show("its manifest file", kiv.uri_manifest_path(uri))
    show("a world's manifest file", kiv.uri_manifest_path("kiv://studio/world/main"))
    try:
        kiv.entity_type_parse("scene.v2")
    except ValueError as e:
        show("entity type 'scene.v2' refused", e)


def manifest():
    """Builds, edits, writes, reads back and hashes a manifest; returns it with its content hash."""
    heading("a manifest: built, edited, written as YAML, hashed")
    m = kiv.manifest_new("studio", "character", "alice", "Alice")
    # Property values are read as YAML: "12" is the number 12, "[curious, brave]" a list.
    m = kiv.manifest_set_property(m, "age", "12")
    m = kiv.manifest_set_property(m, "traits", "[curious, brave]")
    m = kiv.manifest_add_reference(m, "home", "kiv://studio/location/wonderland")
    portrait = kiv.content_hash_from_bytes(b"\x89PNG...portrait bytes...")
    m = kiv.manifest_set_representation(m, "portrait", portrait, "png", None, "production")
    m = kiv.manifest_bump_version(m)
    yaml_text = kiv.manifest_to_yaml(m)
    block("manifest YAML", yaml_text.splitlines())
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "alice.yaml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(yaml_text)
        with open(path, encoding="utf-8") as f:
            back = kiv.manifest_from_yaml(f.read())
    show("read back from the file, equal", json.loads(back) == json.loads(m))
    manifest_hash = kiv.manifest_content_hash(m)
    show("content hash", manifest_hash)
    show("schema check", kiv.validate_manifest(m))
    return m, manifest_hash


def commit(manifest_hash):
    heading("a commit recording the edit")
    # changes_json is a JSON list of changes.
    changes = compact([json.loads(kiv.change_set("properties.age", "12")),
                       json.loads(kiv.change_append("properties.traits", "brave"))])
    show("changes", changes)
    record = kiv.commit_new("alice@example.org", "Give Alice an age", manifest_hash, changes)
    show("commit id", json.loads(record)["id"])
    show("commit id verifies", kiv.commit_verify_id(record))
    show("commit schema check", kiv.validate_commit(record))


def merge():
    heading("a three-way merge: base, ours, theirs")
    # The merge schema makes "traits" a set; every other place is merged value by value.
    schema = compact({"schema": {"version": "1.0", "properties": {
        "traits": {"type": "array",
                   "merge": {"type": "set_union", "identity": {"mode": "primitive_value"}}}}}})
    base = compact({"name": "Alice", "age": 12, "traits": ["curious"]})
    ours = compact({"name": "Alice", "age": 13, "traits": ["curious", "brave"]})
    theirs = compact({"name": "Alice Liddell", "age": 12, "traits": ["curious", "kind"]})
    show("merge schema", schema)
    show("base (common ancestor)", base)
    show("ours (current)", ours)
    show("theirs (proposed)", theirs)
    show("merged", kiv.merge_merge(schema, base, ours, theirs))
    show("diff base -> theirs", kiv.merge_diff(schema, base, theirs))

    heading("a merge conflict: both sides change the age")
    theirs = compact({"name": "Alice Liddell", "age": 14, "traits": ["curious", "kind"]})
    show("base (common ancestor)", base)
    show("ours (current)", ours)
    show("theirs (proposed)", theirs)
    result = kiv.merge_merge(schema, base, ours, theirs)
    show("result (no merged document)", result)
    for conflict in json.loads(result)["Conflicts"]:
        show("conflict at", conflict["path"])
        show("conflict type", conflict["conflict_type"])
        show("base / ours / theirs there", f"{conflict['base']} / {conflict['current']} / {conflict['proposed']}")


def main():
    print(f"kiv_sdk native core {kiv.version()}")
    addresses()
    _, manifest_hash = manifest()
    commit(manifest_hash)
    merge()


if __name__ == "__main__":
    import demo_repo
    import demo_resolve
    import demo_storage

    main()
    demo_repo.main()
    demo_resolve.main()
    demo_storage.main()
