"""The module as a whole: import rules, its contents, text signatures, calling conventions, and the
binding and conversion of arguments."""

import array
import importlib
import pathlib
import sys
import tomllib

import pytest

NAMES = """
parse_uri uri_new uri_identity uri_manifest_path uri_format entity_type_parse entity_type_directory_name
entity_type_list parse_manifest manifest_new manifest_to_yaml manifest_from_yaml manifest_content_hash
manifest_set_property manifest_add_reference manifest_set_representation manifest_bump_version
content_hash_from_bytes content_hash_from_string content_hash_parse content_hash_verify
content_hash_hex_digest change_set change_delete change_append commit_new commit_verify_id repo_init
repo_open repo_create_entity repo_read_manifest repo_read_manifest_at_ref repo_write_manifest
repo_commit_manifest repo_delete_entity repo_history repo_list_entities repo_create_branch
repo_switch_branch repo_list_branches repo_head_hash repo_revert_commit repo_add_remote
repo_remove_remote repo_list_remotes repo_push repo_pull resolve resolve_with_options resolve_query
list_repositories manifest_schema_json commit_schema_json validate_manifest validate_commit merge_merge
merge_diff storage_config ingest_media vesk_clone version
""".split()

# The parameter list of every function that has one, as its text signature shows it.
SIGNATURES = {
    "uri_new": "repository, entity_type, entity_id, fragment=None",
    "manifest_set_representation": "json_str, key, hash, format, uri=None, tier=None",
    "change_set": "path, new_value, old_value=None",
    "commit_new": "author, message, manifest_hash, changes_json, parent=None",
    "repo_commit_manifest": "base_path, repository, entity_type, entity_id, message, author, changes_json",
    "repo_history": "base_path, repository, entity_type, entity_id, limit",
    "repo_push": "base_path, repository, remote=None, branch=None",
    "resolve_with_options": "uri_str, repo_base_path, branch=None, commit=None, path=None",
    "merge_diff": "schema_json, base, candidate",
    "ingest_media": "data, format",
    "content_hash_verify": "hash_str, data",
    "vesk_clone": "url, dest_path",
}
NO_ARGS = ["manifest_schema_json", "commit_schema_json", "storage_config", "version"]


def test_contents_and_all_in_table_order(native):
    assert native.__all__ == NAMES
    assert type(native.__all__) is list
    assert native.__doc__ == ""
    assert native.__name__ == "kiv_sdk._native"
    own = {k for k in vars(native) if not k.startswith("__")}
    assert own == set(NAMES)
    for name in NAMES:
        f = getattr(native, name)
        assert f.__name__ == name
        assert f.__self__ is native
        assert f.__module__ == "kiv_sdk._native"


def test_second_import_returns_the_same_object(native):
    del sys.modules["kiv_sdk._native"]
    try:
        again = importlib.import_module("kiv_sdk._native")
        assert again is native
    finally:
        sys.modules["kiv_sdk._native"] = native


@pytest.mark.parametrize("name,params", sorted(SIGNATURES.items()))
def test_text_signature(native, name, params):
    f = getattr(native, name)
    assert f.__text_signature__ == "(" + params + ")"
    assert f.__doc__ is None or name == "ingest_media"


def test_documentation_texts(native):
    assert native.parse_uri.__text_signature__ == "(uri_str)"
    assert native.parse_uri.__doc__ is None
    assert native.uri_format.__doc__ == "Format a KivUri from components into a kiv:// URI string."
    doc = native.ingest_media.__doc__
    assert doc.splitlines()[0] == "Ingest raw media bytes into the content-addressed storage engine."
    for part in ("blake3:<hex>", "Arguments", "Returns", '"png"', '"glb"'):
        assert part in doc
    for name in NO_ARGS:
        assert getattr(native, name).__text_signature__ == "()"


@pytest.mark.parametrize("name", NO_ARGS)
def test_no_argument_functions_refuse_arguments(native, name):
    f = getattr(native, name)
    with pytest.raises(TypeError):
        f(1)
    with pytest.raises(TypeError):
        f(x=1)


def package_version():
    """The version text has one place, pyproject.toml; the module reports it."""
    with open(pathlib.Path(__file__).parents[2] / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]["version"]


def test_version(native):
    assert native.version() == package_version()


class Idx:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class Str(str):
    pass


class ReversedBytes(bytes):
    """Iterates its bytes backwards: conversion must follow the iteration, not the buffer."""

    def __iter__(self):
        return iter(list(bytes(self))[::-1])


class Overstated(list):
    """Claims a length far beyond its items: the length is only a hint, the iteration decides."""

    def __len__(self):
        return 2**60


def released_view():
    view = memoryview(bytearray(b"abc"))
    view.release()
    return view


class Outer:
    class Inner:
        pass


class BadIter(list):
    def __iter__(self):
        raise TypeError("cannot iterate")


STR_AS_DATA = "a 'str' cannot be converted to a list of byte values; pass bytes or a sequence of ints"

# (function, args, kwargs, exception type, exact message or None for the interpreter's own text)
BINDING_CASES = [
    ("parse_uri", (), {}, TypeError, "parse_uri() missing 1 required positional argument: 'uri_str'"),
    ("uri_new", ("r",), {}, TypeError,
     "uri_new() missing 2 required positional arguments: 'entity_type' and 'entity_id'"),
    ("uri_new", (), {}, TypeError,
     "uri_new() missing 3 required positional arguments: 'repository', 'entity_type', and 'entity_id'"),
    ("uri_new", (), {"entity_type": "t"}, TypeError,
     "uri_new() missing 2 required positional arguments: 'repository' and 'entity_id'"),
    ("parse_uri", ("a", "b"), {}, TypeError, "parse_uri() takes 1 positional arguments but 2 were given"),
    ("uri_format", ("r", "t", "i", "f", "x"), {}, TypeError,
     "uri_format() takes from 3 to 4 positional arguments but 5 were given"),
    ("uri_identity", ("a", "b", "c"), {}, TypeError,
     "uri_identity() takes 1 positional arguments but 3 were given"),
    ("parse_uri", (), {"uri": "x"}, TypeError, "parse_uri() got an unexpected keyword argument 'uri'"),
    # The keyword is shown whole, a NUL or a lone surrogate in it included.
    ("parse_uri", (), {"uri\x00str": "x"}, TypeError,
     "parse_uri() got an unexpected keyword argument 'uri\x00str'"),
    ("parse_uri", (), {"\ud800": "x"}, TypeError, "parse_uri() got an unexpected keyword argument '\ud800'"),
    ("parse_uri", ("x",), {"uri_str": "y"}, TypeError, "parse_uri() got multiple values for argument 'uri_str'"),
    # The first faulty keyword raises, in the order given.
    ("uri_new", ("r",), {"zz": 1, "repository": "x"}, TypeError,
     "uri_new() got an unexpected keyword argument 'zz'"),
    ("uri_new", ("r",), {"repository": "x", "zz": 1}, TypeError,
     "uri_new() got multiple values for argument 'repository'"),
    # Binding failures come before conversion failures; too many positionals before keywords.
    ("uri_new", (1,), {"bogus": 2}, TypeError, "uri_new() got an unexpected keyword argument 'bogus'"),
    ("parse_uri", (1, 2), {"bogus": 1}, TypeError, "parse_uri() takes 1 positional arguments but 2 were given"),
    # Text conversion.
    ("parse_uri", (None,), {}, TypeError, "argument 'uri_str': 'NoneType' object cannot be converted to 'str'"),
    ("parse_uri", (b"r/t/i",), {}, TypeError, "argument 'uri_str': 'bytes' object cannot be converted to 'str'"),
    ("parse_uri", (3,), {}, TypeError, "argument 'uri_str': 'int' object cannot be converted to 'str'"),
    ("parse_uri", (Outer.Inner(),), {}, TypeError,
     "argument 'uri_str': 'Outer.Inner' object cannot be converted to 'str'"),
    ("parse_uri", ("\ud800",), {}, UnicodeEncodeError, None),
    # Conversion comes before any validation of the body, in declaration order.
    ("uri_new", ("r", "bad/type", "i", 5), {}, TypeError,
     "argument 'fragment': 'int' object cannot be converted to 'str'"),
    ("uri_new", (1, "bad/type", 2), {}, TypeError,
     "argument 'repository': 'int' object cannot be converted to 'str'"),
    # Data conversion.
    ("content_hash_from_bytes", ("ab",), {}, TypeError, "argument 'data': " + STR_AS_DATA),
    ("content_hash_from_bytes", (Str("ab"),), {}, TypeError, "argument 'data': " + STR_AS_DATA),
    ("content_hash_from_bytes", ({},), {}, TypeError, "argument 'data': 'dict' object cannot be converted to 'Sequence'"),
    ("content_hash_from_bytes", ({1},), {}, TypeError, "argument 'data': 'set' object cannot be converted to 'Sequence'"),
    ("content_hash_from_bytes", (5,), {}, TypeError, "argument 'data': 'int' object cannot be converted to 'Sequence'"),
    ("content_hash_from_bytes", (None,), {}, TypeError,
     "argument 'data': 'NoneType' object cannot be converted to 'Sequence'"),
    ("content_hash_from_bytes", ([300],), {}, OverflowError, "out of range integral type conversion attempted"),
    ("content_hash_from_bytes", ([-1],), {}, OverflowError, "out of range integral type conversion attempted"),
    ("content_hash_from_bytes", ((1, 256),), {}, OverflowError, "out of range integral type conversion attempted"),
    ("content_hash_from_bytes", ([2**64],), {}, OverflowError, None),
    ("content_hash_from_bytes", (["a"],), {}, TypeError,
     "argument 'data': 'str' object cannot be interpreted as an integer"),
    ("content_hash_from_bytes", ([1.0],), {}, TypeError,
     "argument 'data': 'float' object cannot be interpreted as an integer"),
    ("content_hash_from_bytes", (array.array("b", [-1]),), {}, OverflowError,
     "out of range integral type conversion attempted"),
    ("content_hash_from_bytes", (memoryview(b"ab").cast("c"),), {}, TypeError,
     "argument 'data': 'bytes' object cannot be interpreted as an integer"),
    ("content_hash_from_bytes", (BadIter([1]),), {}, TypeError, "argument 'data': cannot iterate"),
    ("content_hash_from_bytes", (released_view(),), {}, ValueError,
     "operation forbidden on released memoryview object"),
    ("content_hash_verify", (1, "ab"), {}, TypeError, "argument 'hash_str': 'int' object cannot be converted to 'str'"),
    # Limit conversion: the interpreter's own errors; OverflowError keeps no prefix.
    ("repo_history", ("b", "r", "t", "i", -1), {}, OverflowError, None),
    ("repo_history", ("b", "r", "t", "i", 2**64), {}, OverflowError, None),
    ("repo_history", ("b", "r", "t", "i", Idx(-1)), {}, OverflowError, None),
    ("repo_history", ("b", "r", "t", "i", "5"), {}, TypeError,
     "argument 'limit': 'str' object cannot be interpreted as an integer"),
    ("repo_history", ("b", "r", "t", "i", 1.5), {}, TypeError,
     "argument 'limit': 'float' object cannot be interpreted as an integer"),
    ("repo_history", ("b", "r", "t", "i", None), {}, TypeError,
     "argument 'limit': 'NoneType' object cannot be interpreted as an integer"),
]


@pytest.mark.parametrize("name,args,kwargs,exc,message", BINDING_CASES)
def test_binding_and_conversion_failures(native, name, args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        getattr(native, name)(*args, **kwargs)
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message
    elif exc is not TypeError:
        assert not str(info.value).startswith("argument")


def test_renamed_type_error_keeps_the_cause(native):
    cause = ValueError("root")

    class Raises:
        def __index__(self):
            try:
                raise cause
            except ValueError as e:
                raise TypeError("no index") from e

    with pytest.raises(TypeError) as info:
        native.content_hash_from_bytes([Raises()])
    assert str(info.value) == "argument 'data': no index"
    assert info.value.__cause__ is cause


def test_type_error_subclass_is_not_renamed(native):
    class MyTypeError(TypeError):
        pass

    class Raises:
        def __index__(self):
            raise MyTypeError("mine")

    with pytest.raises(MyTypeError, match="^mine$"):
        native.content_hash_from_bytes([Raises()])


def test_conversion_stops_at_the_first_failure(native):
    seen = []

    class Spy:
        def __index__(self):
            seen.append(1)
            return 1

    with pytest.raises(TypeError, match="argument 'hash_str'"):
        native.content_hash_verify(None, [Spy()])
    assert seen == []


def test_keywords_and_positions_bind_alike(native):
    by_position = native.uri_new("r", "t", "i")
    assert native.uri_new(entity_id="i", repository="r", entity_type="t") == by_position
    assert native.uri_new("r", entity_id="i", entity_type="t", fragment=None) == by_position
    assert native.uri_format("r", "t", "i", fragment="f") == "kiv://r/t/i#f"


def test_str_subclass_is_a_text(native):
    assert native.uri_identity(Str("r/t/i")) == "kiv://r/t/i"


def test_data_forms_convert_alike(native):
    # Every accepted form of the same bytes gives the same result; which function computes it does not
    # matter here, only that the converted bytes are identical.
    f = native.content_hash_from_bytes
    data = bytes(range(256))
    expected = f(data)
    forms = [
        bytearray(data), list(data), tuple(data), memoryview(data), array.array("B", data),
        memoryview(bytearray(data))[::1], memoryview(bytes(b for b in data for _ in "ab"))[::2],
        [Idx(b) for b in data], range(256), ReversedBytes(reversed(data)), Overstated(data),
    ]
    for form in forms:
        assert f(form) == expected, type(form)
    empty = f(b"")
    for form in ([], (), bytearray(), memoryview(b""), range(0)):
        assert f(form) == empty


def test_second_interpreter_is_refused(native):
    _interpreters = pytest.importorskip("_interpreters")
    # The default (isolated) configuration refuses single-phase modules before our code runs; the legacy
    # one lets the import reach the module's own check.
    interp = _interpreters.create("legacy")
    try:
        code = "import sys\nsys.path[:0] = %r\nimport kiv_sdk._native\n" % (sys.path,)
        failure = _interpreters.exec(interp, code)
    finally:
        _interpreters.destroy(interp)
    assert failure is not None
    assert failure.type.__name__ == "ImportError"
    assert failure.msg == ("kiv_sdk._native does not support sub-interpreters: it is already loaded by another "
                           "interpreter of this process")
    # The first interpreter keeps working.
    assert native.version() == package_version()
