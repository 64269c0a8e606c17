"""Changes and commits as a Python caller builds them and checks their identifiers."""

import json
import re

import blake3
import pytest

DISPLAY = {"set": "Set", "delete": "Delete", "append": "Append", "remove": "Remove"}
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?Z$")


def expected_id(commit):
    """The identifier recomputed from the JSON form, independently of the module."""
    h = blake3.blake3()
    h.update((commit["parent"] if commit.get("parent") is not None else "root").encode())
    h.update(commit["timestamp"].removesuffix("Z").encode() + b"+00:00")
    for key in ("author", "message", "manifest_hash"):
        h.update(commit[key].encode())
    for change in commit.get("changes", []):
        h.update(change["path"].encode() + DISPLAY[change["operation"]].encode())
    return h.hexdigest()


@pytest.mark.parametrize("call, want", [
    (lambda n: n.change_set("p", "B"), '{"path":"p","operation":"set","new_value":"B"}'),
    (lambda n: n.change_set("p", "B", "A"), '{"path":"p","operation":"set","old_value":"A","new_value":"B"}'),
    (lambda n: n.change_set("p", "B", None), '{"path":"p","operation":"set","new_value":"B"}'),
    (lambda n: n.change_set(old_value="", new_value="", path=""),
     '{"path":"","operation":"set","old_value":"","new_value":""}'),
    (lambda n: n.change_delete("a.b", "x"), '{"path":"a.b","operation":"delete","old_value":"x"}'),
    (lambda n: n.change_append("a", 'q"\n/é'), '{"path":"a","operation":"append","new_value":"q\\"\\n/é"}'),
])
def test_change_json(native, call, want):
    assert call(native) == want


def test_commit_new_shape_and_identifier(native):
    changes = [json.loads(native.change_set("properties.home", "Mars", "Earth")),
               json.loads(native.change_append("tags", "x")),
               {"path": "old", "operation": {"remove": None}, "old_value": None, "ignored": [1]}]
    text = native.commit_new("ann", "msg", "blake3:" + "0" * 64, json.dumps(changes), "f" * 64)
    c = json.loads(text)
    assert list(c) == ["id", "parent", "timestamp", "author", "message", "manifest_hash", "changes"]
    assert text == json.dumps(c, separators=(",", ":"), ensure_ascii=False)
    assert STAMP.match(c["timestamp"]), c["timestamp"]
    assert (c["parent"], c["author"], c["message"]) == ("f" * 64, "ann", "msg")
    assert c["changes"] == changes[:2] + [{"path": "old", "operation": "remove"}]
    assert c["id"] == expected_id(c)
    assert native.commit_verify_id(text) is True

    root = json.loads(native.commit_new("a", "m", "h", "[]"))
    assert root["parent"] is None and root["changes"] == []
    assert root["id"] == expected_id(root)


def edited(commit, fn):
    c = json.loads(json.dumps(commit))
    fn(c)
    return json.dumps(c)


@pytest.mark.parametrize("what, fn, verifies", [
    ("old value", lambda c: c["changes"][0].update(old_value="other"), True),
    ("new value", lambda c: c["changes"][0].pop("new_value"), True),
    ("signature", lambda c: c.update(signature="sig"), True),
    ("unknown key", lambda c: c.update(extra={"a": 1}), True),
    ("offset", lambda c: c.update(timestamp=c["timestamp"].replace("T03:", "T05:").replace("Z", "+02:00")),
     True),
    ("path", lambda c: c["changes"][0].update(path="q"), False),
    ("operation", lambda c: c["changes"][0].update(operation="append"), False),
    ("order", lambda c: c["changes"].reverse(), False),
    ("author", lambda c: c.update(author="b"), False),
    ("message", lambda c: c.update(message="n"), False),
    ("manifest hash", lambda c: c.update(manifest_hash="g"), False),
    ("parent", lambda c: c.update(parent="p"), False),
    ("timestamp", lambda c: c.update(timestamp="2024-01-02T03:04:05.001Z"), False),
    ("id upper case", lambda c: c.update(id=c["id"].upper()), False),
])
def test_which_edits_keep_the_identifier(native, what, fn, verifies):
    base = {"id": "", "parent": None, "timestamp": "2024-01-02T03:04:05Z", "author": "a", "message": "m",
            "manifest_hash": "h", "changes": [{"path": "p", "operation": "set", "new_value": "v"},
                                               {"path": "q", "operation": "delete", "old_value": "w"}]}
    base["id"] = expected_id(base)
    assert native.commit_verify_id(json.dumps(base)) is True
    assert native.commit_verify_id(edited(base, fn)) is verifies, what


def test_worked_example_and_fraction_rule(native):
    # root, 2024-01-02T03:04:05+00:00, a, m, h, p and Set, hashed back to back.
    base = {"parent": None, "author": "a", "message": "m", "manifest_hash": "h",
            "changes": [{"path": "p", "operation": "set", "new_value": "v"}]}
    for stamp, hashed in [("2024-01-02T03:04:05Z", "2024-01-02T03:04:05+00:00"),
                          ("2024-01-02T03:04:05.000Z", "2024-01-02T03:04:05+00:00"),
                          ("2024-01-02T03:04:05.12Z", "2024-01-02T03:04:05.120+00:00"),
                          ("2024-01-02T03:04:05.1205Z", "2024-01-02T03:04:05.120500+00:00"),
                          ("2024-01-02T03:04:05.000000001Z", "2024-01-02T03:04:05.000000001+00:00"),
                          # a leap second is valid RFC 3339 and is hashed as written
                          ("2016-12-31T23:59:60.5Z", "2016-12-31T23:59:60.500+00:00"),
                          ("2017-01-01T00:59:60+01:00", "2016-12-31T23:59:60+00:00")]:
        want = blake3.blake3(f"root{hashed}amhpSet".encode()).hexdigest()
        assert native.commit_verify_id(json.dumps(dict(base, id=want, timestamp=stamp))) is True, stamp
    assert blake3.blake3(b"root2024-01-02T03:04:05+00:00amhpSet").hexdigest() == \
        "fb44bcb85d9a91de0e80c18e7889249ae3da03210478f247c89be7e58710209f"


def test_array_form(native):
    want = blake3.blake3(b"root2024-01-02T03:04:05+00:00amh").hexdigest()
    assert native.commit_verify_id(json.dumps([want, None, "2024-01-02T03:04:05Z", "a", None, "m", "h"])) is True
    assert native.commit_verify_id(json.dumps([want, None, "2024-01-02T03:04:05Z", "a", "s", "m", "h", []]))


@pytest.mark.parametrize("text, message", [
    ("", "EOF while parsing a value at line 1 column 0"),
    ("{}", "missing field `id` at line 1 column 2"),
    ('{"id":"x"}', "missing field `timestamp` at line 1 column 10"),
    ('{"id":"x","id":"y"}', "duplicate field `id` at line 1 column 14"),
    ('{"id":"x","timestamp":"bad"}', "input contains invalid characters at line 1 column 27"),
    ('{"id":"x","timestamp":"2024-02-30T00:00:00Z"}', "input is out of range at line 1 column 44"),
    ('{"id":"x","timestamp":"2024-02-03"}', "premature end of input at line 1 column 34"),
    ('{"timestamp":5}',
     "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 14"),
    ('{"changes":null}', "invalid type: null, expected a sequence at line 1 column 15"),
    ('"x"', 'invalid type: string "x", expected struct Commit at line 1 column 3'),
    ('["i","p","2024-01-02T03:04:05Z","a"]', "invalid length 5, expected struct Commit with 8 elements at line 1 "
                                             "column 36"),
    ('{"changes":[{"path":"p","operation":"Set"}]}',
     "unknown variant `Set`, expected one of `set`, `delete`, `append`, `remove` at line 1 column 41"),
])
def test_commit_verify_id_messages(native, text, message):
    with pytest.raises(ValueError) as info:
        native.commit_verify_id(text)
    assert str(info.value) == message


@pytest.mark.parametrize("changes_json, message", [
    ("{}", "invalid type: map, expected a sequence at line 1 column 0"),
    ("[]x", "trailing characters at line 1 column 3"),
    ("null", "invalid type: null, expected a sequence at line 1 column 4"),
    ('[{"path":"p"}]', "missing field `operation` at line 1 column 13"),
    ('[{"path":"p","operation":5}]', "expected value at line 1 column 26"),
    ('[["p"]]', "invalid length 1, expected struct Change with 4 elements at line 1 column 6"),
])
def test_commit_new_messages(native, changes_json, message):
    with pytest.raises(ValueError) as info:
        native.commit_new("a", "m", "h", changes_json)
    assert str(info.value) == message


def test_two_commits_differ_by_their_instant(native):
    ids = {json.loads(native.commit_new("a", "m", "h", "[]"))["id"] for _ in range(3)}
    assert len(ids) == 3
