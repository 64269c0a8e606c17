"""kiv:// URIs and entity types as a Python caller sees them."""

import json

import pytest

ENTITY_TYPE_MESSAGE = (
    "invalid entity type '{}': must be non-empty and contain only alphanumeric characters, underscores, or "
    "hyphens (no path separators, dots, or whitespace)"
)


def segments_message(text, n):
    return (f"invalid KIV URI '{text}': expected at least 3 path segments "
            f"(repository/entity_type/entity_id), got {n}")


# (text, repository, entity_type, entity_id, fragment)
PARSED = [
    ("r/t/i", "r", "t", "i", None),
    ("kiv://r/t/i", "r", "t", "i", None),
    ("  \t kiv://r/t/i \n", "r", "t", "i", None),
    ("\u3000\u2028r/t/i\u00a0\u0085", "r", "t", "i", None),
    ("kiv://r//t///i/", "r", "t", "i", None),
    ("///r/t/i", "r", "t", "i", None),
    ("r/t/a/b/c", "r", "t", "a/b/c", None),
    ("r/t/i#", "r", "t", "i", None),
    ("r/t/i#  \t", "r", "t", "i", None),
    ("r/t/i#  f g  ", "r", "t", "i", "f g"),
    ("r/t/i#a#b", "r", "t", "i", "a#b"),
    ("r/t/i #f", "r", "t", "i ", "f"),
    ("r/t/i#/x/../y", "r", "t", "i", "/x/../y"),
    ("KIV://r/t/i", "KIV:", "r", "t/i", None),
    ("kiv://kiv://r/t/i", "kiv:", "r", "t/i", None),
    ("r/white space/i", "r", "white space", "i", None),
    ("r/sc.ene/i", "r", "sc.ene", "i", None),
    # U+FEFF and U+180E are not white space: they stay.
    ("\ufeffr/t/i\u180e", "\ufeffr", "t", "i\u180e", None),
    ("r/t/i\x00", "r", "t", "i\x00", None),
    ("r\u00e9/\u89d2\u8272/\U0001f600", "r\u00e9", "\u89d2\u8272", "\U0001f600", None),
]


@pytest.mark.parametrize("text,repository,entity_type,entity_id,fragment", PARSED)
def test_parse_uri(native, text, repository, entity_type, entity_id, fragment):
    out = native.parse_uri(text)
    assert json.loads(out) == {"repository": repository, "entity_type": entity_type, "entity_id": entity_id,
                               "fragment": fragment}
    assert list(json.loads(out)) == ["repository", "entity_type", "entity_id", "fragment"]


# (text, message)
INVALID = [
    ("", segments_message("", 0)),
    ("   ", segments_message("", 0)),
    ("kiv://", segments_message("kiv://", 0)),
    (" kiv:// ", segments_message("kiv://", 0)),
    ("r/t", segments_message("r/t", 2)),
    ("  r//t/#f g ", segments_message("r//t/#f g", 2)),
    # White space before the '#' is a piece of its own.
    ("r/ #f", segments_message("r/ #f", 2)),
    ("#r/t/i", segments_message("#r/t/i", 0)),
    ("a\x00b", segments_message("a\x00b", 1)),
    ("r\"'\n/t", segments_message("r\"'\n/t", 2)),
]


@pytest.mark.parametrize("text,message", INVALID)
@pytest.mark.parametrize("function", ["parse_uri", "uri_identity", "uri_manifest_path"])
def test_invalid_uri(native, function, text, message):
    with pytest.raises(ValueError) as info:
        getattr(native, function)(text)
    assert type(info.value) is ValueError
    assert str(info.value) == message


@pytest.mark.parametrize("text", ["./t/i", "r/../i", "r/t/..", "r/t/a/./b", "kiv://r/t/i/..#f"])
def test_dot_pieces_are_refused(native, text):
    with pytest.raises(ValueError) as info:
        native.parse_uri(text)
    assert str(info.value).startswith(f"invalid KIV URI '{text}': ")
    assert "segments" not in str(info.value)


# (text, identity, manifest path)
FORMS = [
    ("r//t/i#f", "kiv://r/t/i", "t/i.yaml"),
    ("kiv://r/t/a/b/c", "kiv://r/t/a/b/c", "t/a/b/c.yaml"),
    ("r/t/i #f", "kiv://r/t/i ", "t/i .yaml"),
    ("kiv://r/world/x", "kiv://r/world/x", "repository.yaml"),
    ("kiv://r/world/a/b#f", "kiv://r/world/a/b", "repository.yaml"),
    ("kiv://r/World/x", "kiv://r/World/x", "World/x.yaml"),
]


@pytest.mark.parametrize("text,identity,path", FORMS)
def test_identity_and_manifest_path(native, text, identity, path):
    assert native.uri_identity(text) == identity
    assert native.uri_manifest_path(text) == path


# (args, parse_uri-like JSON, formatted text)
BUILT = [
    (("r", "t", "i"), {"repository": "r", "entity_type": "t", "entity_id": "i", "fragment": None}, "kiv://r/t/i"),
    (("r", "t", "i", None), {"repository": "r", "entity_type": "t", "entity_id": "i", "fragment": None},
     "kiv://r/t/i"),
    (("r", "t", "i", ""), {"repository": "r", "entity_type": "t", "entity_id": "i", "fragment": ""},
     "kiv://r/t/i#"),
    (("r", "t", "i", " f "), {"repository": "r", "entity_type": "t", "entity_id": "i", "fragment": " f "},
     "kiv://r/t/i# f "),
    (("a/b", "t", "i"), {"repository": "a/b", "entity_type": "t", "entity_id": "i", "fragment": None},
     "kiv://a/b/t/i"),
    (("", "t", ""), {"repository": "", "entity_type": "t", "entity_id": "", "fragment": None}, "kiv:///t/"),
    (("r", "world", "x"), {"repository": "r", "entity_type": "world", "entity_id": "x", "fragment": None},
     "kiv://r/world/x"),
    ((" r ", "a+b", "../i"), {"repository": " r ", "entity_type": "a+b", "entity_id": "../i", "fragment": None},
     "kiv:// r /a+b/../i"),
]


@pytest.mark.parametrize("args,record,text", BUILT)
def test_uri_new_and_format(native, args, record, text):
    assert json.loads(native.uri_new(*args)) == record
    assert native.uri_format(*args) == text


def test_formatted_text_reparses_by_its_own_rules(native):
    text = native.uri_format("a/b", "t", "i")
    assert json.loads(native.parse_uri(text)) == {"repository": "a", "entity_type": "b", "entity_id": "t/i",
                                                  "fragment": None}


def test_json_escaping(native):
    out = native.uri_new("r\"\\", "t\u000b\u00e9", "i/\x01\x1f\b\t\n\r\x0c", "\U0001f600")
    assert out == ('{"repository":"r\\"\\\\","entity_type":"t\\u000b\u00e9",'
                   '"entity_id":"i/\\u0001\\u001f\\b\\t\\n\\r\\f","fragment":"\U0001f600"}')
    assert native.parse_uri("r/t/i") == '{"repository":"r","entity_type":"t","entity_id":"i","fragment":null}'


REFUSED_TYPES = ["", " ", "a b", "a\tb", "a\nb", "a\x0cb", "a\rb", "a/b", "a\\b", "scene.v2", ".", "x ", "a\x00.b"]
ACCEPTED_TYPES = ["world", "character", "a\x0bb", "a\u00a0b", "\u89d2\u8272", "a+b", "a:b", "~", "a\x00b",
                  "a\x01b", "a\u3000b", "_-"]


@pytest.mark.parametrize("s", REFUSED_TYPES)
def test_entity_type_refused(native, s):
    message = ENTITY_TYPE_MESSAGE.format(s)
    calls = [
        lambda: native.entity_type_parse(s),
        lambda: native.entity_type_directory_name(s),
        lambda: native.uri_new("r", s, "i"),
        lambda: native.uri_format("r", s, "i", "f"),
    ]
    for call in calls:
        with pytest.raises(ValueError) as info:
            call()
        assert type(info.value) is ValueError
        assert str(info.value) == message


def test_entity_type_message_for_empty_text(native):
    with pytest.raises(ValueError) as info:
        native.entity_type_parse("")
    assert str(info.value).startswith("invalid entity type '': must be non-empty")


@pytest.mark.parametrize("s", ACCEPTED_TYPES)
def test_entity_type_accepted(native, s):
    assert json.loads(native.entity_type_parse(s)) == s
    assert native.entity_type_directory_name(s) == s
    assert json.loads(native.uri_new("r", s, "i"))["entity_type"] == s


def test_entity_type_parse_escapes(native):
    assert native.entity_type_parse("a\x0bb") == '"a\\u000bb"'
    assert native.entity_type_parse("q\"x") == '"q\\"x"'


# An independent reading of the parsing rules, for generated texts.
WHITE_SPACE = set("\t\n\x0b\x0c\r \x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000") | {
    chr(c) for c in range(0x2000, 0x200B)}


def reference_parse(text):
    trimmed = text.strip("".join(WHITE_SPACE))
    rest = trimmed[6:] if trimmed.startswith("kiv://") else trimmed
    path, hash_, fragment = rest.partition("#")
    fragment = fragment.strip("".join(WHITE_SPACE)) if hash_ else ""
    pieces = [p for p in path.split("/") if p]
    if len(pieces) < 3 or any(p in (".", "..") for p in pieces):
        return trimmed, None
    return trimmed, {"repository": pieces[0], "entity_type": pieces[1], "entity_id": "/".join(pieces[2:]),
                     "fragment": fragment or None}


def test_parse_uri_agrees_with_the_rules_on_generated_texts(native):
    hypothesis = pytest.importorskip("hypothesis")
    st = hypothesis.strategies
    alphabet = st.sampled_from(["a", "b", "/", "#", ".", " ", "\t", "\u3000", "\u2007", "\ufeff", "\u180e",
                                "kiv://", "KIV://", "\x00", "\x1c", "\U0001f600", "é"])
    texts = st.lists(alphabet, max_size=12).map("".join)

    @hypothesis.settings(max_examples=400, deadline=None)
    @hypothesis.given(texts)
    def check(text):
        trimmed, expected = reference_parse(text)
        if expected is None:
            with pytest.raises(ValueError) as info:
                native.parse_uri(text)
            assert str(info.value).startswith(f"invalid KIV URI '{trimmed}': ")
        else:
            assert json.loads(native.parse_uri(text)) == expected

    check()
