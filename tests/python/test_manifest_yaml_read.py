import json

import pytest

HEAD = "id: kiv://r/character/x\nname: X\nentity_type: character\n"
MORE_DOCS = "deserializing from YAML containing more than one document is not supported"


def read(native, text):
    return json.loads(native.parse_manifest(text))


@pytest.mark.parametrize(
    "text, message",
    [
        ("", "missing field `id`"),
        ("# only a comment\n", "missing field `id`"),
        ("---\n", "missing field `id`"),
        ("ID: a\nName: b\nentity_type: c\n", "missing field `id`"),
        ("id: a\nname: b\n", "missing field `entity_type`"),
        ("id: a\nid: b\n", "duplicate field `id`"),
        ("42\n", "invalid type: integer `42`, expected struct Manifest"),
        (HEAD + "---\n" + HEAD, MORE_DOCS),
        ("a: b: c\n", "mapping values are not allowed in this context at line 1 column 5"),
        (HEAD + "principals: 'null'\n",
         'principals: invalid type: string "null", expected struct Principal at line 4 column 13'),
        (HEAD + "principals:\n  owners: [a, [b]]\n",
         "principals.owners[1]: invalid type: sequence, expected a string at line 5 column 15"),
        (HEAD + "version: -1\n", "version: invalid value: integer `-1`, expected u64 at line 4 column 10"),
        (HEAD + "properties:\n  a: {x: 1, x: 2}\n",
         'properties.a: duplicate entry with key "x" at line 5 column 6'),
        (HEAD + "properties:\n  big: 18446744073709551616\n",
         "properties.big: invalid type: integer `18446744073709551616` as u128, expected any YAML value"
         " at line 5 column 8"),
        (HEAD + "references:\n  r: *nowhere\n", "unknown anchor at line 5 column 6"),
        (HEAD + "provenance:\n  created_at: yesterday\n",
         "provenance.created_at: input contains invalid characters at line 5 column 15"),
    ],
)
def test_reader_faults_reach_python_bare_and_wrapped(native, text, message):
    with pytest.raises(ValueError) as bare:
        native.parse_manifest(text)
    assert str(bare.value) == message
    with pytest.raises(ValueError) as wrapped:
        native.manifest_from_yaml(text)
    assert str(wrapped.value) == "manifest parse error for '<string>': " + message


def test_nested_aliases_fail_fast(native):
    lines = ["  a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]"]
    for prev, cur in zip("abcdefgh", "bcdefghi"):
        lines.append(f"  {cur}: &{cur} [" + ", ".join(["*" + prev] * 9) + "]")
    with pytest.raises(ValueError, match="^repetition limit exceeded$"):
        native.parse_manifest(HEAD + "properties:\n" + "\n".join(lines) + "\n")


def test_text_fields_take_scalars_as_written(native):
    text = (
        "id: kiv://r/character/x\nname: 42\nentity_type: null\nversion: 0x10\n"
        "extra: {ignored: true}\n"
        "principals:\n  owners: [7, ~]\n"
        "properties:\n  b: 1\n  a: !ref x\n  b: 2\n  f: .inf\n  o: 0o17\n  s: '0o17'\n"
        "representations:\n  main: {hash: h, format: png, uri: ~}\n"
        "provenance:\n  seed: 7\n  created_at: 2024-05-01T12:00:00+02:00\n"
    )
    m = read(native, text)
    assert list(m) == ["id", "name", "entity_type", "version", "principals", "properties",
                       "representations", "references", "provenance"]
    assert m["name"] == "42" and m["entity_type"] == "null" and m["version"] == 16
    assert m["principals"] == {"owners": ["7", "~"]}
    assert m["properties"] == {"a": {"!ref": "x"}, "b": 2, "f": None, "o": 15, "s": "0o17"}
    assert m["representations"] == {"main": {"hash": "h", "format": "png"}}
    assert m["provenance"] == {"seed": "7", "created_at": "2024-05-01T10:00:00Z"}
    assert native.manifest_from_yaml(text) == native.parse_manifest(text)


@pytest.mark.parametrize(
    "extra, principals, provenance",
    [
        ("principals:\nprovenance:\n", None, None),
        ("principals: ~\nprovenance: null\n", None, None),
        ("principals: {}\nprovenance: {}\n", {"owners": []}, {}),
    ],
)
def test_optional_records(native, extra, principals, provenance):
    m = read(native, HEAD + extra)
    assert m.get("principals") == principals
    assert m.get("provenance") == provenance


@pytest.mark.parametrize(
    "value, stored",
    [
        ("", None),
        ("# just a comment\n", None),
        ("42", 42),
        ("true", True),
        ("~", None),
        ("'x'", "x"),
        ("a: 1", {"a": 1}),
        ("[1, 2]", [1, 2]),
        ("a: b: c", "a: b: c"),
        ("a\n---\nb", "a\n---\nb"),
        ("{k: 1, k: 2}", "{k: 1, k: 2}"),
        ("[" * 200 + "]" * 200, "[" * 200 + "]" * 200),
    ],
)
def test_value_text_reads_as_yaml_or_stays_text(native, value, stored):
    m = native.manifest_new("r", "character", "x", "X")
    assert json.loads(native.manifest_set_property(m, "k", value))["properties"] == {"k": stored}
