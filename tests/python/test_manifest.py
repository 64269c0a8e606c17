import json
import math
import re
from decimal import Decimal

import blake3
import pytest
import yaml
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

U64_MAX = 2**64 - 1


def base(**extra):
    m = {"id": "kiv://r/character/x", "name": "X", "entity_type": "character"}
    m.update(extra)
    return json.dumps(m)


# ---------------------------------------------------------------------------------------------------
# An independent reading of YAML text with the core schema the manifests use (PyYAML's own resolvers are
# YAML 1.1: they would read yes/on/1_000 as booleans and numbers).


class CoreLoader(yaml.CSafeLoader):
    pass


CoreLoader.yaml_implicit_resolvers = {}
CoreLoader.add_implicit_resolver(
    "tag:yaml.org,2002:null", re.compile(r"^(?:~|null|Null|NULL|)$"), list("~nN") + [""])
CoreLoader.add_implicit_resolver(
    "tag:yaml.org,2002:bool", re.compile(r"^(?:true|True|TRUE|false|False|FALSE)$"), list("tTfF"))
CoreLoader.add_implicit_resolver(
    "tag:yaml.org,2002:int",
    re.compile(r"^(?:[-+]?[0-9]+|[-+]?0x[0-9a-fA-F]+|[-+]?0o[0-7]+|[-+]?0b[01]+)$"),
    list("-+0123456789"))
CoreLoader.add_implicit_resolver(
    "tag:yaml.org,2002:float",
    re.compile(r"^(?:[-+]?(?:\.[0-9]+|[0-9]+(?:\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))$"),
    list("-+0123456789."))
CoreLoader.add_constructor("tag:yaml.org,2002:int", lambda loader, node: int(loader.construct_scalar(node), 0))


def construct_float(loader, node):
    text = loader.construct_scalar(node)
    if text.lstrip("+-").lower() in (".inf", ".nan"):
        return float(text.replace(".", ""))
    value = float(text)
    # A decimal too large for a double stays a text.
    return value if math.isfinite(value) else text


CoreLoader.add_constructor("tag:yaml.org,2002:float", construct_float)


def same(a, b):
    """Equality that tells 1 from 1.0 and True from 1."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float):
        return a == b or (math.isnan(a) and math.isnan(b))
    return a == b


# ---------------------------------------------------------------------------------------------------
# Generated manifests with hostile texts.

HOSTILE = st.sampled_from([
    "", " ", "a: b", "- x", "-", "#tag", "a #b", "[x]", "{y}", "'", '"', "it's", "\\", "\t", "a\tb", "\r", "a\r\nb",
    "\x00", "\x85", "\ufeff", "\u2028", "\u2029", "\U0001F600", "\x7f", "\x1b", "true", "null", "~", "12", "007",
    "-0", "0x1F", "1e3", ".5", ".inf", "yes", "on", "1_000", "18446744073709551616", "---", "...", "? x", ": x",
    "a\n", "a\n\n", "\n", "\na", " a\nb", "a \nb", "a\n b", "x" * 129, "k\n" * 3, "é", "a:b", "*a", "&a", "!a",
    "%a", "@a", "`a", "|", ">", "a,b", "2024-05-01T12:00:00Z",
])
TEXT = st.one_of(HOSTILE, st.text(max_size=12), st.lists(HOSTILE, max_size=4).map("".join))
SCALAR = st.one_of(
    st.none(), st.booleans(), st.integers(min_value=-(2**63), max_value=U64_MAX),
    st.floats(allow_nan=False, allow_infinity=False), TEXT)
VALUE = st.recursive(
    SCALAR,
    lambda inner: st.one_of(st.lists(inner, max_size=4), st.dictionaries(TEXT, inner, max_size=4)),
    max_leaves=12)
MAPS = st.dictionaries(TEXT, VALUE, max_size=4)
OPT_TEXT = st.one_of(st.none(), TEXT)


@st.composite
def manifests(draw):
    m = {"id": draw(TEXT), "name": draw(TEXT), "entity_type": draw(TEXT),
         "version": draw(st.integers(min_value=0, max_value=U64_MAX))}
    if draw(st.booleans()):
        m["principals"] = {k: draw(st.lists(TEXT, max_size=3)) for k in ("owners", "maintainers", "publishers")}
    m["properties"] = draw(MAPS)
    m["representations"] = draw(st.dictionaries(TEXT, st.fixed_dictionaries(
        {"hash": TEXT, "format": TEXT}, optional={"uri": TEXT, "tier": TEXT}), max_size=3))
    m["references"] = draw(MAPS)
    if draw(st.booleans()):
        p = {k: v for k in ("model", "prompt_hash", "seed", "derived_from") if (v := draw(OPT_TEXT)) is not None}
        p["parameters"] = draw(st.dictionaries(TEXT, TEXT, max_size=3))
        if draw(st.booleans()):
            # the offsets carry the last two past either end of years 0 to 9999
            p["created_at"] = draw(st.sampled_from(["2024-05-01T12:00:00.123456789Z", "9999-12-31T23:59:59-23:59",
                                                    "0000-01-01T00:00:00.5+00:01"]))
        m["provenance"] = p
    m["metadata"] = draw(MAPS)
    return json.dumps(m)


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(manifests())
def test_yaml_round_trip_and_independent_reading(native, text):
    canonical = native.manifest_bump_version(text)  # the record's normal form (version + 1)
    written = native.manifest_to_yaml(text)
    again = native.manifest_from_yaml(written)
    assert native.manifest_bump_version(again) == canonical
    assert native.manifest_to_yaml(again) == written

    expected = json.loads(again)
    # JSON has no NaN or infinities and the generated floats are finite: the data must match exactly.
    read_back = yaml.load(written, Loader=CoreLoader)
    assert same(read_back, expected), written


# ---------------------------------------------------------------------------------------------------
# The emitter beside libyaml's own, fed with the same events and style requests, where the two agree
# (no characters above U+FFFF, no keep-chomped block as the last value).


def float_text(x):
    if math.isinf(x):
        return ".inf" if x > 0 else "-.inf"
    if x == 0:
        return "-0.0" if math.copysign(1, x) < 0 else "0.0"
    sign, digits, exp = Decimal(repr(x)).as_tuple()
    ds = "".join(map(str, digits)).rstrip("0") or "0"
    p = len(digits) + exp  # value = 0.d1...dn * 10^p
    n = len(ds)
    if 0 < p <= 16:
        out = ds + "0" * (p - n) + ".0" if n <= p else ds[:p] + "." + ds[p:]
    elif -5 < p <= 0:
        out = "0." + "0" * -p + ds
    else:
        out = ds[0] + ("." + ds[1:] if n > 1 else "") + "e" + str(p - 1)
    return ("-" if sign else "") + out


def quoted_request(s):
    if s in ("", "~", "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE"):
        return True
    if re.fullmatch(r"[-+]?0[0-9]+", s):
        return True
    body = s[1:] if s[:1] == "+" else s
    if re.fullmatch(r"0x[0-9a-fA-F]+|0o[0-7]+|0b[01]+|[0-9]+", body) or \
            re.fullmatch(r"-(?:0x[0-9a-fA-F]+|0o[0-7]+|0b[01]+|[0-9]+)", s):
        return True
    if s in (".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF", ".nan", ".NaN", ".NAN"):
        return True
    return bool(re.fullmatch(r"[-+]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][-+]?[0-9]+)?", body)) and \
        math.isfinite(float(body))


def events_of(v):
    if isinstance(v, dict):
        yield yaml.MappingStartEvent(None, None, True)
        for k, x in v.items():
            yield from events_of(k)
            yield from events_of(x)
        yield yaml.MappingEndEvent()
    elif isinstance(v, list):
        yield yaml.SequenceStartEvent(None, None, True)
        for x in v:
            yield from events_of(x)
        yield yaml.SequenceEndEvent()
    elif isinstance(v, str):
        style = "|" if "\n" in v else ("'" if quoted_request(v) else None)
        yield yaml.ScalarEvent(None, None, (True, True), v, style=style)
    else:
        text = "null" if v is None else "true" if v is True else "false" if v is False else \
            str(v) if isinstance(v, int) else float_text(v)
        yield yaml.ScalarEvent(None, None, (True, True), text, style=None)


def libyaml_text(data):
    events = [yaml.StreamStartEvent(), yaml.DocumentStartEvent(explicit=False), *events_of(data),
              yaml.DocumentEndEvent(explicit=False), yaml.StreamEndEvent()]
    return yaml.emit(events, Dumper=yaml.CDumper, allow_unicode=True, indent=2, width=-1, line_break="\n")


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(manifests())
def test_text_matches_libyaml_where_they_agree(native, text):
    written = native.manifest_to_yaml(text)
    if any(ord(c) > 0xFFFF for c in written):
        return
    data = json.loads(native.manifest_from_yaml(written))
    theirs = libyaml_text(data)
    if theirs.endswith("\n...\n") and not written.endswith("\n...\n"):
        theirs = theirs[: -len("...\n")]
    assert written == theirs


# ---------------------------------------------------------------------------------------------------
# The module functions.


def test_new_manifest(native):
    assert json.loads(native.manifest_new("demo", "world", "x", "Demo")) == {
        "id": "kiv://demo/world/demo", "name": "Demo", "entity_type": "world", "version": 0,
        "properties": {}, "representations": {}, "references": {}}
    assert json.loads(native.manifest_new("", "character", "a/b", "n"))["id"] == "kiv:///character/a/b"
    with pytest.raises(ValueError) as e:
        native.manifest_new("r", "bad type", "i", "n")
    assert "bad type" in str(e.value)
    assert native.manifest_to_yaml(native.manifest_new("r", "t", "i", "n")).count("\n") == 7


@pytest.mark.parametrize("value, stored", [
    ("", None), ("42", 42), ("true", True), ("~", None), ("'x'", "x"), ("a: 1", {"a": 1}), ("[1, 2]", [1, 2]),
    ("a: b: c", "a: b: c"), ("{x: 1, x: 2}", "{x: 1, x: 2}"), ("!ref x", {"!ref": "x"}), (".inf", None),
])
def test_set_property_and_reference(native, value, stored):
    m = native.manifest_set_property(base(version=5), "k", value)
    assert json.loads(m)["properties"]["k"] == stored
    assert json.loads(m)["version"] == 5
    r = native.manifest_add_reference(base(), "", value)
    assert json.loads(r)["references"][""] == stored


def test_editing_replaces_and_keeps_key_order_out_of_the_hash(native):
    ab = native.manifest_set_property(native.manifest_set_property(base(), "b", "1"), "a", "2")
    ba = native.manifest_set_property(native.manifest_set_property(base(), "a", "2"), "b", "1")
    assert native.manifest_content_hash(ab) == native.manifest_content_hash(ba)
    twice = native.manifest_set_property(native.manifest_set_property(base(), "k", "1"), "k", "2")
    assert json.loads(twice)["properties"] == {"k": 2}
    nested_xy = native.manifest_set_property(base(), "m", "{x: 1, y: 2}")
    nested_yx = native.manifest_set_property(base(), "m", "{y: 2, x: 1}")
    assert native.manifest_content_hash(nested_xy) != native.manifest_content_hash(nested_yx)


def test_content_hash_is_blake3_of_the_yaml_text(native):
    m = native.manifest_set_property(base(), "note", "'caf\u00e9 \U0001F600'")
    text = native.manifest_to_yaml(m)
    h = native.manifest_content_hash(m)
    assert h == "blake3:" + blake3.blake3(text.encode()).hexdigest()
    assert h == native.content_hash_from_string(text) == native.manifest_content_hash(m)
    assert len(h) == 71


@pytest.mark.parametrize("value, message", [
    ("~: 1", "key must be a string"),
    ("[{null: 1}]", "key must be a string"),
    ("{[1]: 1}", "key must be a string"),
    ("{.nan: 1}", "float key must be finite (got NaN or +/-inf)"),
])
def test_unwritable_keys(native, value, message):
    with pytest.raises(ValueError) as e:
        native.manifest_set_property(base(), "k", value)
    assert str(e.value) == message
    # The YAML text has no such limit; only the JSON result does.
    with pytest.raises(ValueError) as e:
        native.manifest_add_reference(base(), "k", value)
    assert str(e.value) == message


def test_unwritable_key_from_yaml(native):
    text = "id: a\nname: b\nentity_type: c\nproperties:\n  k: {~: 1}\n"
    for fn, prefix in ((native.parse_manifest, ""), (native.manifest_from_yaml, "")):
        with pytest.raises(ValueError) as e:
            fn(text)
        assert str(e.value) == prefix + "key must be a string"


def test_set_representation(native):
    m = json.loads(native.manifest_set_representation(base(), "main", "not-a-hash", "png"))
    assert m["representations"] == {"main": {"hash": "not-a-hash", "format": "png"}}
    m = json.loads(native.manifest_set_representation(base(), "main", "h", "png", tier="nonsense", uri="u"))
    assert list(m["representations"]["main"]) == ["hash", "format", "uri", "tier"]


@pytest.mark.parametrize("version, bumped", [(None, 1), (0, 1), (41, 42), (U64_MAX, 0)])
def test_bump_version(native, version, bumped):
    text = base() if version is None else base(version=version)
    assert json.loads(native.manifest_bump_version(text))["version"] == bumped


def test_edits_write_the_same_text_for_any_layout_of_the_manifest(native):
    m = {"id": "kiv://r/character/x", "name": "X \u00e9/\"", "entity_type": "character", "version": 4,
         "principals": {"owners": ["o"]}, "properties": {"z": [1.5, None, {"b": True, "a": "\n"}], "a": 1, "k": 0},
         "representations": {"r": {"hash": "h", "format": "png"}}, "references": {"c": "kiv://r/t/c"},
         "provenance": {"created_at": "2024-05-01T12:00:00.5Z"}, "metadata": {"n": -0.0}}
    layouts = [json.dumps(m), json.dumps(m, separators=(",", ":"), ensure_ascii=False), json.dumps(m, indent=2),
               json.dumps(dict(reversed(m.items()))), json.dumps(m).replace("/", "\\/")]
    for edit in (lambda t: native.manifest_set_property(t, "k", "calm"),
                 lambda t: native.manifest_add_reference(t, "b", "1"), native.manifest_bump_version):
        results = {edit(text) for text in layouts}
        assert len(results) == 1
    out = native.manifest_set_property(layouts[0], "k", "calm")
    assert '"properties":{"a":1,"k":"calm","z":[1.5,null,{"b":true,"a":"\\n"}]}' in out
    assert '"name":"X \u00e9/\\"",' in out


@pytest.mark.parametrize("fn", ["manifest_to_yaml", "manifest_content_hash", "manifest_bump_version"])
@pytest.mark.parametrize("text, message", [
    ("{}", "missing field `id` at line 1 column 2"),
    ("", "EOF while parsing a value at line 1 column 0"),
    # Placed just after the offending value.
    (base(version=-1), f"invalid value: integer `-1`, expected u64 at line 1 column {len(base(version=-1)) - 1}"),
    (base(version="3"), f'invalid type: string "3", expected u64 at line 1 column {len(base(version="3")) - 1}'),
    (base(provenance={"seed": 7}),
     f"invalid type: integer `7`, expected a string at line 1 column {len(base(provenance={'seed': 7})) - 2}"),
    ('{"id": "a", "name": "b", "entity_type": "c",\n "properties": {"x": {"a": 1, "a": 2}}}',
     'duplicate entry with key "a" at line 2 column 33'),
])
def test_json_reader_messages(native, fn, text, message):
    with pytest.raises(ValueError) as e:
        getattr(native, fn)(text)
    assert str(e.value) == message


def test_json_manifest_round_trips_through_yaml_numbers_kept(native):
    m = base(version=7, properties={"f": 1e20, "g": 1.5e-7, "i": 12, "h": 12.0, "n": -3, "z": -0.0},
             unknown={"x": 1}, principals={})
    out = json.loads(native.manifest_from_yaml(native.manifest_to_yaml(m)))
    assert "unknown" not in out
    assert out["principals"] == {"owners": []}
    assert same(out["properties"], {"f": 1e20, "g": 1.5e-7, "h": 12.0, "i": 12, "n": -3, "z": -0.0})
    y = native.manifest_to_yaml(m)
    assert "  f: 1e20\n  g: 1.5e-7\n  h: 12.0\n  i: 12\n  n: -3\n  z: -0.0\n" in y
    assert '"f":1e+20,"g":1.5e-7,"h":12.0' in native.manifest_bump_version(m)


def test_nesting_limit_counts_the_record_levels(native):
    def text(depth):
        return base(properties={"x": 0}).replace('{"x": 0}', '{"x": ' + "[" * depth + "]" * depth + "}")

    # The manifest object and `properties` take two of the 128 levels, as in YAML.
    assert "- - - " in native.manifest_to_yaml(text(126))
    with pytest.raises(ValueError) as e:
        native.manifest_to_yaml(text(127))
    assert str(e.value).startswith("recursion limit exceeded at line 1 column ")
    with pytest.raises(ValueError) as e:
        native.manifest_content_hash(text(100_000))
    assert str(e.value).startswith("recursion limit exceeded")
