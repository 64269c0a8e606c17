"""The TOML files the module reads, a workspace's .vesk/remotes.toml and provider.toml, judged against Python's
tomllib: the texts tomllib refuses are refused, the texts it reads are read, with the same strings."""
import json
import tomllib

import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

# Texts grouped by what they exercise; each is judged by tomllib in the test.
CASES = [
    # The two texts that once led the old reader into undefined behaviour.
    "\u00e9", "[\x10]\n",
    # Statements and lines.
    "", "\n", "# c\n", "a = 'x'", "a='x'\r\nb='y'\r\n", "\ta\t=\t'x' \t", "a = 'x' b = 'y'", "a = 'x'\rb = 'y'",
    "a = 'x'#c", "a\n= 'x'", "a =\n'x'", "a", "a =", "= 'x'", "a = # c", "# c\r", "# c\x01\n", "# c\x7f", "# \u00e9\t",
    "\x00", "a = 'x'\n\ufeff",
    # Keys.
    '"" = \'x\'', "'' = 'x'", '"a b" = \'x\'', "\u00e9 = 'x'", "'\u00e9' = 'x'", 'a."b".\'c\' = 1', "a . b = 1", "a. = 1",
    ".a = 1", "a..b = 1", '"""a""" = 1', "'''a''' = 1", "1234 = 'x'", "3.14 = 'pi'", "a-_B = 'x'", "a = 1\na = 2",
    "a = 'x'\n\"a\" = 'y'", '"\\u0061" = 1\na = 2',
    # Basic strings and their escapes.
    'a = "\\b\\t\\n\\f\\r\\"\\\\\\u00E9\\U0001F600"', 'a = "\\x41"', 'a = "\\e"', 'a = "\\uD800"', 'a = "\\U00110000"',
    'a = "\\u00"', 'a = "\\"', 'a = "tab\there"', 'a = "line\nbreak"', 'a = "a\x7f"', 'a = "a\x00"', 'a = "open',
    'a = ""',
    # Multi-line basic strings.
    'a = """\nl1\nl2"""', 'a = """a""""', 'a = """a"""""', 'a = """a""""""', 'a = """a\\\n   b"""',
    'a = """a\\   \n\n  b"""', 'a = """a\\ b"""', 'a = """a\r\nb"""', 'a = """a\rb"""', 'a = """a\tb"""', 'a = """a\x01"""',
    'a = """x', 'a = """"""', 'a = """ "" """', 'a = """\\""""', 'a = """\r\nx"""',
    # Literal strings.
    "a = 'c:\\path'", "a = 'a\x7f'", "a = 'open", "a = ''", "a = '''\na\nb'''", "a = '''a''''", "a = '''a'''''",
    "a = '''a''''''", "a = '''a\x01'''", "a = '''a\tb'''", "a = ''''''",
    # Integers.
    "a = 0", "a = +0", "a = -0", "a = 00", "a = 01", "a = 1_000", "a = 1__0", "a = _1", "a = 1_", "a = 0x1F", "a = 0X1F",
    "a = 0xdead_beef", "a = 0x_1", "a = 0x", "a = -0x1", "a = +0x1", "a = 0o17", "a = 0o8", "a = 0b101", "a = 0b2",
    "a = 9223372036854775807", "a = -9223372036854775808", "a = 0x7FFFFFFFFFFFFFFF", "a = 1:2", "a = --1", "a = +",
    # Floats.
    "a = 1.0", "a = 1.", "a = .1", "a = 1.e1", "a = 1e1", "a = 1E+1", "a = 1e-01", "a = 1e", "a = 1.5e_1", "a = 1_0.0_1",
    "a = 00.0", "a = -0.0", "a = 3.14.15", "a = 1e1.5", "a = 0e0", "a = 1._0", "a = 1_e1", "a = 1e400", "a = inf",
    "a = +inf", "a = -nan", "a = Inf", "a = NaN", "a = infinity",
    # Booleans.
    "a = true", "a = false", "a = True", "a = truex",
    # Dates and times.
    "a = 1979-05-27", "a = 1979-05-27T07:32:00", "a = 1979-05-27t07:32:00z", "a = 1979-05-27 07:32:00Z",
    "a = 1979-05-27T07:32:00.999999-07:00", "a = 1979-05-27T07:32:00+24:00", "a = 1979-05-27T07:32:00+0700",
    "a = 1979-05-27T07:32", "a = 1979-05-27 07:32", "a = 1979-05-27 # c", "a = 1979-05-27 1", "a = 1979-5-27",
    "a = 1980-02-29", "a = 1900-02-29", "a = 2000-02-29", "a = 1979-04-31", "a = 1979-13-01", "a = 07:32:00",
    "a = 07:32:00.1", "a = 07:32:00.", "a = 07:32", "a = 24:00:00", "a = 07:32:00Z", "a = 1979-05-27T23:59:60Z",
    "a = 1979-05-27 07:32:00 Z", "a = 1979-05-27T07:32:00Z07:00", "a = 07:32:00+07:00",
    # Arrays.
    "a = []", "a = [1,2,]", "a = [,]", "a = [1,,2]", "a = [1 2]", "a = [\n1,\n2, # c\n]", "a = [1, 'a', [true], {b=1}]",
    "a = [1", "a = [[1],[2,[3]]]", "a = [\n,1]",
    # Inline tables.
    "a = {}", "a = {b=1}", "a = {b=1,}", "a = {b=1 c=2}", "a = {b=1,\nc=2}", "a = {b.c=1, b.d=2}", "a = {b={}, b.c=1}",
    "a = {b=1, b=2}", "a = {b=[1,\n2]}", 'a = {b="""x\ny"""}', "a = {b=1}\na.c = 2", "a = {b=1}\n[a]", "a = {b=1}\n[a.c]",
    "a = {b=}", "a = {b=1, # c\n}",
    # Tables and their definition rules.
    "[a]", "[ a . b ]", "[a.b]\n[a]", "[a]\n[a]", "[a.b]\n[a.b]", "[a]\nb=1\n[a.b]", "[]", "[a.]", "[a] x", "[a]b=1", "[a",
    "x = 'y'\n[x]", "[a]\nb.c = 1\n[a.b]", "[a]\nb.c = 1\n[a.b.d]", "a.b.c = 1\n[a]", "[a.b.c]\nz = 9\n[a]\nb.c.t = 9",
    "[a.b.c]\n[a]\nb.d = 1", "[a.b.c]\n[a]\nb.d = 1\n[a.b]", "a.b = 1\na.c = 2", "a.b = 1\na.b.c = 2", "a = 1\na.b = 2",
    # Arrays of tables.
    "[[a]]\n[[a]]", "[[a]]\n[a]", "[a]\n[[a]]", "a = []\n[[a]]", "a = [{b=1}]\n[a.c]", "[[a]]\nb=1\n[a.c]\n[[a]]\n[a.c]",
    "[[a.b]]\n[a]", "[[a.b]]\n[a]\nb.c = 1", "[[ a ]]", "[ [a] ]", "[[a] ]", "[a.b]\n[[a]]", "[[a]]\n[a.b]\n[[a.b]]",
    # Top-level strings beside values of other types.
    "provider_type = 'local'\n[t]\nprovider_type = 1", "a = 'x'\nb = 1", "a = 'x'\nb.c = 'y'",
    "origin = 'vesk://h/r'\n\"my remote\" = \"vesk://h/\\u00e9\"\n",
]

# Where we part from tomllib on purpose: (text, whether we read it, why).
DIFFERENCES = [
    ("a = 9223372036854775808", False, "TOML integers are 64-bit signed, and one that does not fit is an error"),
    ("a = [1, -9223372036854775809]", False, "the same, inside an array"),
    ("a = 0x8000000000000000", False, "out of the signed 64-bit range"),
    ("\ufeffa = 'x'", True, "a byte order mark before the text is skipped, as editors write one"),
    ("a = 0000-01-01", True, "RFC 3339 years run from 0000; Python's date starts at year 1"),
]


# Whole documents to change a little at random, and the pieces to change them with.
DOCUMENTS = [
    "[a]\nb = 1\n[a.c]\nd.e = 'x'\n[[f]]\ng = [1, {h = 2}]\n[[f]]\n[f.i]\n",
    'x = """a\\\n  b""" # c\ny = \'\'\'q\'\'\'\nz = {a.b = 1, c = [1979-05-27T07:32:00Z, 07:32:00]}\n',
    "a.b.c = 1\na.b.d = 2\n[a.e]\n[[a.f]]\n[a.f.g]\n",
    "origin = \"vesk://h/r\"\n'my remote' = 'vesk://h/\u00e9'\nn = [0x1F, 1e-3, -inf, 1979-05-27 07:32:00.5+01:00]\n",
]
PIECES = list("[]{}=.,\"'#\\\n\r\t _-+:0123456789abefinortuxzTZE\u00e9\x7f\x00") + [
    '"""', "'''", "\\u00e9", "[[", "]]", "1979-05-27", "07:32:00", "true", "inf"]


def holds_wide_integer(value):
    if isinstance(value, dict):
        return any(holds_wide_integer(v) for v in value.values())
    if isinstance(value, list):
        return any(holds_wide_integer(v) for v in value)
    return isinstance(value, int) and not isinstance(value, bool) and not -2**63 <= value < 2**63


def tomllib_verdict(text):
    """("invalid",), ("strings", {...}) when every top-level value is a string, or ("other values",)."""
    try:
        doc = tomllib.loads(text)
    except tomllib.TOMLDecodeError:
        return ("invalid",)
    if all(isinstance(v, str) for v in doc.values()):
        return ("strings", doc)
    return ("other values",)


@pytest.fixture
def remotes(native, vesk_env):
    """A workspace and a function giving our verdict on a remotes.toml text, in tomllib_verdict's form."""
    base = str(vesk_env.base)
    native.repo_init(base, "tale")
    path = vesk_env.base / "tale" / ".vesk" / "remotes.toml"
    path.parent.mkdir(exist_ok=True)

    def verdict(text):
        path.write_bytes(text.encode("utf-8"))
        listed = json.loads(native.repo_list_remotes(base, "tale"))
        try:
            native.repo_add_remote(base, "tale", "added", "vesk://n")
        except ValueError as e:
            assert listed == []
            problem = str(e).split(" cannot be read: ", 1)[1]
            if problem.startswith("TOML parse error at line "):
                return ("invalid",)
            assert problem.startswith("the value of ") and " is not a string;" in problem, problem
            return ("other values",)
        return ("strings", dict(listed))

    return verdict


def test_remotes_files_are_judged_as_tomllib_judges_them(remotes):
    differ = []
    for text in CASES:
        ours, theirs = remotes(text), tomllib_verdict(text)
        if ours != theirs:
            differ.append((text, ours, theirs))
    assert differ == []


@pytest.mark.parametrize("text, read, why", DIFFERENCES)
def test_where_we_part_from_tomllib(remotes, text, read, why):
    theirs = tomllib_verdict(text)
    assert (theirs[0] == "invalid") == read, why
    assert (remotes(text)[0] != "invalid") == read, why


def test_provider_files_are_judged_by_the_same_reader(native, vesk_env):
    """provider.toml in the base directory: read and valid, version control is configured; refused, it is not."""
    base = vesk_env.base
    (base / "tale").mkdir()
    world = native.manifest_new("tale", "world", "tale", "tale Repository")
    (base / "tale" / "repository.yaml").write_text(native.manifest_to_yaml(world))
    uri = "kiv://tale/world/tale"
    not_configured = "no version-control backend is configured"
    local = "provider_type = 'local'\n"
    for text in [local + "\u00e9", local + "[\x10]\n", local + "a = {b=1,}", local + "[a]\n[a]\n",
                 local + "[a]\nb = 1\n[[c]]\n", local + "x = 1979-05-27T07:32:00Z"]:
        (base / "provider.toml").write_bytes(text.encode("utf-8"))
        with pytest.raises(ValueError) as e:
            native.resolve_with_options(uri, str(base), commit="c1")
        configured = not_configured not in str(e.value)
        assert configured == (tomllib_verdict(text)[0] != "invalid"), (text, str(e.value))


@st.composite
def changed_documents(draw):
    """A document or case with a few pieces inserted, removed or replaced."""
    text = list(draw(st.sampled_from(DOCUMENTS + CASES)))
    for _ in range(draw(st.integers(1, 4))):
        at = draw(st.integers(0, len(text)))
        change = draw(st.sampled_from(["insert", "remove", "replace"]))
        if change == "insert" or not text:
            text.insert(at, draw(st.sampled_from(PIECES)))
        elif change == "remove":
            del text[min(at, len(text) - 1)]
        else:
            text[min(at, len(text) - 1)] = draw(st.sampled_from(PIECES))
    return "".join(text)


# Lines of headers and keys over a few names, to try the rules on defining and extending tables.
_KEY = st.lists(st.sampled_from(["a", "b", "c"]), min_size=1, max_size=3).map(".".join)
_VALUE = st.sampled_from(["'x'", "1", "{}", "{a=1}", "{b.c=1}", "[]", "[{a=1}]", "{a={b=1}}"])
TABLE_LINES = st.one_of(_KEY.map("[{}]".format), _KEY.map("[[{}]]".format),
                        st.builds("{} = {}".format, _KEY, _VALUE))


@settings(max_examples=300, deadline=None,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.function_scoped_fixture])
@given(st.one_of(changed_documents(), st.lists(TABLE_LINES, min_size=1, max_size=10).map("\n".join)))
def test_generated_documents_are_judged_as_tomllib_judges_them(remotes, text):
    # Leave out the texts where we part from tomllib on purpose (see DIFFERENCES).
    assume(not text.startswith("\ufeff") and "0000-" not in text)
    theirs = tomllib_verdict(text)
    if theirs[0] != "invalid":
        assume(not holds_wide_integer(tomllib.loads(text)))
    assert remotes(text) == theirs
