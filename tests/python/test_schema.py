"""The two schema documents and validation of manifests and commits given as JSON."""

import json
import re

import jsonschema
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from kiv_sdk import _native as native

DRAFT = "https://json-schema.org/draft/2020-12/schema"
HEX64 = "^[a-f0-9]{64}$"
CONTENT_HASH = "^blake3:[a-f0-9]{64}$"


def s(description, pattern=None, fmt=None):
    out = {"type": "string"}
    if pattern:
        out["pattern"] = pattern
    if fmt:
        out["format"] = fmt
    out["description"] = description
    return out


COMMIT_DOC = {
    "$schema": DRAFT,
    "$id": "kiv://schema/commit.json",
    "title": "KIV Commit",
    "description": "A KIV commit records a point-in-time snapshot of a manifest plus patch metadata "
    "describing what changed.",
    "type": "object",
    "required": ["id", "timestamp", "author", "message", "manifest_hash"],
    "properties": {
        "id": s("BLAKE3 content-addressed commit identifier.", HEX64),
        "parent": s("Parent commit hash. null for the initial commit.", HEX64),
        "timestamp": s("ISO 8601 timestamp of when the commit was created.", fmt="date-time"),
        "author": s("Author identifier (DID key, email, or key fingerprint)."),
        "signature": s("Ed25519 signature over the commit hash (optional in v0)."),
        "message": s("Human-readable commit message describing the changes."),
        "manifest_hash": s("BLAKE3 content hash of the resulting manifest after this commit.", CONTENT_HASH),
        "changes": {
            "type": "array",
            "items": {"$ref": "#/definitions/Change"},
            "description": "Patch metadata describing what changed in this commit.",
        },
    },
    "definitions": {
        "Change": {
            "type": "object",
            "required": ["path", "operation"],
            "properties": {
                "path": s("Dot-notation path to the changed field. e.g., 'properties.homeworld', "
                          "'representations.reference_image.hash'"),
                "operation": {
                    "type": "string",
                    "enum": ["set", "delete", "append", "remove"],
                    "description": "The kind of change operation.",
                },
                "old_value": s("Previous value hash (for verification)."),
                "new_value": s("New value hash or literal."),
            },
        }
    },
}


def string_list(description):
    return {"type": "array", "items": {"type": "string"}, "description": description}


MANIFEST_DOC = {
    "$schema": DRAFT,
    "$id": "kiv://schema/manifest.json",
    "title": "KIV Manifest",
    "description": "The durable representation of a narrative resource. Human-editable, machine-readable, "
    "agent-queryable. Characters, locations, scenes, props, and worlds all share this common structure.",
    "type": "object",
    "required": ["id", "name", "entity_type"],
    "properties": {
        "id": s("Canonical KIV URI. e.g., kiv://tinvale/character/piper",
                "^kiv://[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+$"),
        "name": s("Human-readable display name. e.g., 'Piper'"),
        "entity_type": {
            "type": "string",
            "minLength": 1,
            "description": "The kind of narrative entity this manifest describes (any non-empty string)",
        },
        "version": {
            "type": "integer",
            "minimum": 0,
            "description": "Monotonic version counter. Incremented on each commit.",
        },
        "principals": {
            "type": "object",
            "description": "Access control owners/maintainers/publishers (optional).",
            "properties": {
                "owners": string_list("Full control \u2014 can modify, transfer, delete."),
                "maintainers": string_list("Can modify content but not transfer ownership."),
                "publishers": string_list("Can publish/distribute but not modify source."),
            },
        },
        "properties": {
            "type": "object",
            "additionalProperties": True,
            "description": "Entity-specific key-value properties. Character: toy_type, homeworld, affiliation, "
            "accessory. Scene: setting, participants, mood, time_of_day, outcome. Location: climate, type, "
            "controlled_by, population. Prop: owner, material, weight, color.",
        },
        "representations": {
            "type": "object",
            "additionalProperties": {"$ref": "#/definitions/Representation"},
            "description": "Content-addressed representations of this entity. Keys are labels like "
            "'reference_image', 'voice_model', 'mesh'.",
        },
        "references": {
            "type": "object",
            "additionalProperties": True,
            "description": "Cross-references to other KIV resources. Common keys: appears_in (array of scene "
            "URIs), relationships (array of {target, type} objects), owner (character URI).",
        },
        "provenance": {
            "$ref": "#/definitions/Provenance",
            "description": "AI generation provenance metadata \u2014 which model, prompt, seed, and parameters "
            "were used.",
        },
        "metadata": {
            "type": "object",
            "additionalProperties": True,
            "description": "Arbitrary extension metadata. Future-proof escape hatch.",
        },
    },
    "definitions": {
        "Representation": {
            "type": "object",
            "required": ["hash", "format"],
            "properties": {
                "hash": s("BLAKE3 content hash of the asset. Format: blake3:<64-hex-chars>", CONTENT_HASH),
                "format": s("File format. Examples: png, glb, onnx, wav, mp4, splat"),
                "uri": s("Optional storage URI. e.g., gs://assets/tinvale/piper/ref.png, "
                         "s3://bucket/path/to/file.glb"),
                "tier": {
                    "type": "string",
                    "enum": ["draft", "production", "distribution"],
                    "description": "Quality tier of the representation. draft = WIP, production = final, "
                    "distribution = optimized",
                },
            },
        },
        "Provenance": {
            "type": "object",
            "properties": {
                "model": s("AI model used to generate this entity. e.g., 'midjourney-v6', 'gpt-4o', "
                           "'stable-diffusion-3'"),
                "prompt_hash": s("BLAKE3 content hash of the generation prompt.", CONTENT_HASH),
                "seed": s("Generation seed for reproducibility."),
                "parameters": {
                    "type": "object",
                    "additionalProperties": {"type": "string"},
                    "description": "Additional generation parameters. e.g., stylize, chaos, temperature, "
                    "cfg_scale",
                },
                "derived_from": s("Parent entity URI this was derived from. e.g., "
                                  "kiv://tinvale/character/piper/v1", "^kiv://"),
                "created_at": s("ISO 8601 creation timestamp.", fmt="date-time"),
            },
        },
    },
}


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


@pytest.mark.parametrize(
    "fn, doc", [(native.commit_schema_json, COMMIT_DOC), (native.manifest_schema_json, MANIFEST_DOC)]
)
def test_documents_are_exact_compact_texts(fn, doc):
    text = fn()
    assert text == compact(doc)
    assert fn() == text
    # A valid draft 2020-12 schema, as an independent implementation reads it.
    jsonschema.Draft202012Validator.check_schema(json.loads(text))


# ---- commits ----

ID = "a" * 64
PARENT = "b" * 64
HASH = "blake3:" + "0" * 64


def commit(**fields):
    base = {"id": ID, "parent": PARENT, "timestamp": "2024-01-02T03:04:05Z", "author": "a", "message": "m",
            "manifest_hash": HASH, "changes": [{"path": "p", "operation": "set", "new_value": "v"}]}
    base.update(fields)
    return json.dumps(base)


def test_valid_commits():
    assert native.validate_commit(commit()) == '{"valid":true}'
    # A root commit: its parent is written as null, and that is not a violation.
    assert native.validate_commit(commit(parent=None)) == '{"valid":true}'
    assert native.validate_commit(commit(signature="sig", changes=[])) == '{"valid":true}'


@pytest.mark.parametrize(
    "fields, errors",
    [
        ({"id": "abc"}, ['/id: "abc" does not match "^[a-f0-9]{64}$"']),
        ({"id": "A" * 64}, [f'/id: "{"A" * 64}" does not match "^[a-f0-9]{{64}}$"']),
        # Python's "$" would accept a final line feed; the document's patterns do not.
        ({"id": ID + "\n"}, [f'/id: "{ID}\\n" does not match "^[a-f0-9]{{64}}$"']),
        ({"parent": "x/y"}, ['/parent: "x/y" does not match "^[a-f0-9]{64}$"']),
        ({"manifest_hash": "0" * 64}, [f'/manifest_hash: "{"0" * 64}" does not match "^blake3:[a-f0-9]{{64}}$"']),
        (
            {"id": "", "manifest_hash": "blake3:" + "F" * 64},
            ['/id: "" does not match "^[a-f0-9]{64}$"',
             f'/manifest_hash: "blake3:{"F" * 64}" does not match "^blake3:[a-f0-9]{{64}}$"'],
        ),
    ],
)
def test_invalid_commits(fields, errors):
    result = native.validate_commit(commit(**fields))
    assert result == compact({"valid": False, "errors": errors})


@pytest.mark.parametrize(
    "text, message",
    [
        ("{}", "missing field `id` at line 1 column 2"),
        ("", "EOF while parsing a value at line 1 column 0"),
        (commit(changes=None), None),
        (commit(changes=[{"path": "p", "operation": "Set"}]), None),
    ],
)
def test_commit_that_does_not_read_raises(text, message):
    with pytest.raises(ValueError) as err:
        native.validate_commit(text)
    if message is not None:
        assert str(err.value) == message


def test_argument_errors():
    with pytest.raises(TypeError):
        native.validate_commit(None)
    with pytest.raises(TypeError):
        native.commit_schema_json(1)


# ---- agreement with an independent checker ----


def ecma_pattern(validator, pattern, instance, schema):
    # ECMA-262's "$" (no multiline) matches only at the very end, while Python's also matches before a
    # final line feed: the oracle reads a trailing "$" as "\Z".
    if validator.is_type(instance, "string"):
        py = pattern[:-1] + r"\Z" if pattern.endswith("$") and not pattern.endswith("\\$") else pattern
        if not re.search(py, instance):
            yield jsonschema.ValidationError(f"{instance!r} does not match {pattern!r}")


Oracle = jsonschema.validators.extend(jsonschema.Draft202012Validator, {"pattern": ecma_pattern})


def oracle_places(doc, instance):
    places = []
    for err in Oracle(doc).iter_errors(instance):
        pointer = "".join("/" + str(p).replace("~", "~0").replace("/", "~1") for p in err.absolute_path)
        places.append(pointer)
    return sorted(places)


def our_places(result):
    out = json.loads(result)
    if out["valid"]:
        assert list(out) == ["valid"]
        return []
    assert list(out) == ["valid", "errors"] and out["errors"]
    # Generated keys hold no ": ", so the first one ends the place.
    return sorted(e.split(": ", 1)[0] for e in out["errors"])


near_hex = st.one_of(
    st.just(ID),
    st.text(alphabet="0123456789abcdefABX\n", min_size=62, max_size=66),
    st.builds(lambda t: t + "\n", st.just(ID)),
    st.text(alphabet="af9\n", max_size=4),
)
near_hash = st.one_of(st.just(HASH), st.builds(lambda h: "blake3:" + h, near_hex), near_hex)
label = st.text(alphabet="ab/~_-:. ", min_size=1, max_size=5).filter(lambda k: ": " not in k)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(
    id_=near_hex,
    parent=st.one_of(st.none(), near_hex),
    manifest_hash=near_hash,
    signature=st.one_of(st.none(), st.text(max_size=3)),
)
def test_commit_places_agree_with_jsonschema(id_, parent, manifest_hash, signature):
    fields = {"id": id_, "parent": parent, "manifest_hash": manifest_hash}
    if signature is not None:
        fields["signature"] = signature
    text = commit(**fields)
    expected = dict(json.loads(text))
    if expected["parent"] is None:
        del expected["parent"]  # a root commit is valid
    assert our_places(native.validate_commit(text)) == oracle_places(COMMIT_DOC, expected)


# ---- manifests ----


def manifest(**fields):
    base = {"id": "kiv://tinvale/character/piper", "name": "Piper", "entity_type": "character", "version": 1}
    base.update(fields)
    return json.dumps(base)


REP = {"hash": HASH, "format": "png"}


def test_valid_manifests():
    assert native.validate_manifest(native.manifest_new("tinvale", "character", "piper", "Piper")) == '{"valid":true}'
    full = manifest(
        principals={"owners": ["a"], "maintainers": ["b"], "publishers": []},
        properties={"x": {"deep": [1, None, 2.5]}},
        representations={"main": dict(REP, uri="s3://b/k", tier="distribution")},
        references={"appears_in": ["kiv://a/scene/b"]},
        provenance={"model": "m", "prompt_hash": HASH, "seed": "7", "parameters": {"k": "v"},
                    "derived_from": "kiv://x/y/z/v1", "created_at": "2024-05-01T12:00:00.5+02:00"},
        metadata={"any": True},
        unknown_key="skipped by the reader, never seen by the schema",
    )
    assert native.validate_manifest(full) == '{"valid":true}'


@pytest.mark.parametrize(
    "fields, errors",
    [
        ({"entity_type": ""}, ['/entity_type: "" is shorter than 1 character']),
        # A nested entity id has four path parts; the pattern allows exactly three.
        ({"id": "kiv://r/t/a/b"},
         ['/id: "kiv://r/t/a/b" does not match "^kiv://[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+$"']),
        ({"id": "kiv://r/t/a\n"},
         ['/id: "kiv://r/t/a\\n" does not match "^kiv://[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+$"']),
        ({"representations": {"a/b~c": dict(REP, tier="final")}},
         ['/representations/a~1b~0c/tier: "final" is not one of ["draft","production","distribution"]']),
        ({"representations": {"x": {"hash": "nope", "format": "png"}, "ok": REP}},
         ['/representations/x/hash: "nope" does not match "^blake3:[a-f0-9]{64}$"']),
        ({"provenance": {"prompt_hash": "blake3:" + "0" * 63, "derived_from": "https://x"}},
         [f'/provenance/prompt_hash: "blake3:{"0" * 63}" does not match "^blake3:[a-f0-9]{{64}}$"',
          '/provenance/derived_from: "https://x" does not match "^kiv://"']),
        # Several violations, each its own text, in the document's order.
        ({"id": "x", "entity_type": "", "representations": {"m": dict(REP, tier="wip")}},
         ['/id: "x" does not match "^kiv://[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+$"',
          '/entity_type: "" is shorter than 1 character',
          '/representations/m/tier: "wip" is not one of ["draft","production","distribution"]']),
    ],
)
def test_invalid_manifests(fields, errors):
    assert native.validate_manifest(manifest(**fields)) == compact({"valid": False, "errors": errors})


@pytest.mark.parametrize(
    "text, message",
    [
        ("{}", "missing field `id` at line 1 column 2"),
        ("[", "EOF while parsing a list at line 1 column 1"),
        (manifest(version=-1), None),
        (manifest(representations={"m": {"hash": HASH}}), None),
        (manifest() + "x", None),
    ],
)
def test_manifest_that_does_not_read_raises(text, message):
    with pytest.raises(ValueError) as err:
        native.validate_manifest(text)
    if message is not None:
        assert str(err.value) == message


near_uri = st.one_of(
    st.just("kiv://tinvale/character/piper"),
    st.builds(lambda parts: "kiv://" + "/".join(parts),
              st.lists(st.text(alphabet="aZ9_-.é", max_size=3), min_size=2, max_size=4)),
    st.text(alphabet="kiv:/ab\n", max_size=12),
)
tier = st.one_of(st.none(), st.sampled_from(["draft", "production", "distribution", "Draft", "final", ""]))
representation = st.builds(
    lambda h, t: {"hash": h, "format": "png"} | ({} if t is None else {"tier": t}), near_hash, tier)
provenance = st.one_of(
    st.none(),
    st.fixed_dictionaries({}, optional={"prompt_hash": near_hash,
                                        "derived_from": st.text(alphabet="kiv:/x\n", max_size=8),
                                        "parameters": st.dictionaries(label, st.text(max_size=2), max_size=2)}),
)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(
    id_=near_uri,
    entity_type=st.text(alphabet="aé \n", max_size=2),
    reps=st.dictionaries(label, representation, max_size=3),
    prov=provenance,
)
def test_manifest_places_agree_with_jsonschema(id_, entity_type, reps, prov):
    fields = {"id": id_, "entity_type": entity_type, "representations": reps}
    if prov is not None:
        fields["provenance"] = prov
    text = manifest(**fields)
    assert our_places(native.validate_manifest(text)) == oracle_places(MANIFEST_DOC, json.loads(text))
