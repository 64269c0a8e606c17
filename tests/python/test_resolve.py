"""resolve, resolve_with_options, resolve_query and list_repositories as a Python caller uses them.

Versioned repositories are built with the stand-in Vesk tool (tools/vesk/vesk, reached through
KIVVESK_CLI); every test points HOME, KIV_DIR, TMPDIR and the Vesk variables at its own temporary folders
(conftest.enter_vesk_env).
"""
import json
import os
from pathlib import Path
from types import SimpleNamespace

import pytest

from conftest import STANDIN_VESK, enter_vesk_env

NO_BACKEND = ("cannot resolve {}: no version-control backend is configured. Configure one with "
              "'kiv backend configure' to use branch/commit selectors.")
NO_REF = "no branch or commit specified and no default_branch configured. "
# A repository.yaml that exists but does not parse: the repository names no default branch.
UNPARSABLE = "id: [unclosed\n"


@pytest.fixture
def isolated(vesk_env):
    """A base directory without provider.toml: resolutions there run no tool."""
    return vesk_env.base


def write_manifest(native, base, repo, entity_type, entity_id, properties=(), name=None):
    m = native.manifest_new(repo, entity_type, entity_id, name or entity_id)
    for key, value in properties:
        m = native.manifest_set_property(m, key, value)
    path = base / repo / entity_type / f"{entity_id}.yaml"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(native.manifest_to_yaml(m), encoding="utf-8")
    return json.loads(m)


def working_tree_repo(native, base, repo="r"):
    """A repository without a default branch, so a resolver without version control reads its files."""
    (base / repo).mkdir(parents=True, exist_ok=True)
    (base / repo / "repository.yaml").write_text(UNPARSABLE)
    return write_manifest(native, base, repo, "character", "piper",
                          [("age", "12"), ("traits", "[brave, curious]"), ("motto", '"say \\"hi\\""'),
                           ("title", "'007'"), ("ratio", "0.5"), ("mark", "!sigil {x: 1}")], name="Piper")


# ---- normalisation and the working tree ----------------------------------------------------------------

def test_texts_are_normalised_before_parsing(native, isolated):
    working_tree_repo(native, isolated)
    base = str(isolated)
    expected = native.resolve("kiv://r/character/piper", base)
    assert json.loads(expected)["id"] == "kiv://r/character/piper"
    for text in ["r/character/piper", "//r/character/piper", "///r//character/piper/", "r/character/piper \n"]:
        assert native.resolve(text, base) == expected, text
    # The scheme test is case-sensitive: the upper-case one becomes a repository name.
    with pytest.raises(ValueError) as e:
        native.resolve("KIV://r/character/piper", base)
    assert str(e.value) == f"repository not found at '{isolated / 'KIV:'}'"
    # A leading space keeps the text from being seen as prefixed.
    with pytest.raises(ValueError) as e:
        native.resolve(" kiv://r/character/piper", base)
    assert str(e.value) == f"repository not found at '{isolated / ' kiv:'}'"


def test_working_tree_read_without_version_control(native, isolated):
    m = working_tree_repo(native, isolated)
    base = str(isolated)
    whole = native.resolve("r/character/piper", base)
    assert json.loads(whole) == m
    assert native.resolve_with_options("r/character/piper", base) == whole
    # The same text repo_read_manifest gives for it.
    assert whole == json.dumps(m, separators=(",", ":"), ensure_ascii=False)
    # The broken repository.yaml is left as it was.
    assert (isolated / "r" / "repository.yaml").read_text() == UNPARSABLE


def test_readable_repository_without_version_control_needs_a_backend(native, isolated):
    base = str(isolated)
    (isolated / "tale").mkdir()
    world = native.manifest_new("tale", "world", "tale", "tale Repository")
    (isolated / "tale" / "repository.yaml").write_text(native.manifest_to_yaml(world))
    write_manifest(native, isolated, "tale", "character", "piper")
    uri = "kiv://tale/character/piper"
    cases = [
        ({}, "at default branch 'main'"),
        ({"branch": "dev"}, "at branch 'dev'"),
        ({"commit": "c1"}, "at commit 'c1'"),
        ({"commit": "c1", "branch": "dev"}, "at commit 'c1'"),
        ({"commit": ""}, "at commit ''"),
    ]
    for kwargs, selector in cases:
        with pytest.raises(ValueError) as e:
            native.resolve_with_options(uri, base, **kwargs)
        assert str(e.value) == f"unable to resolve resource '{uri}': " + NO_BACKEND.format(selector), kwargs
    # The resolution stored the default branch in repository.yaml.
    assert "default_branch: main" in (isolated / "tale" / "repository.yaml").read_text()
    with pytest.raises(ValueError) as e:
        native.resolve(uri + "#name", base)
    assert str(e.value) == f"unable to resolve resource '{uri}#name': " + NO_BACKEND.format("at default branch 'main'")


# ---- errors in their order -----------------------------------------------------------------------------

def test_errors_in_their_order(native, isolated):
    working_tree_repo(native, isolated)
    (isolated / "plain").mkdir()
    base = str(isolated)
    segments = "expected at least 3 path segments (repository/entity_type/entity_id), got {}"
    cases = [
        ("", f"invalid KIV URI 'kiv://': {segments.format(0)}"),
        ("kiv://r/character", f"invalid KIV URI 'kiv://r/character': {segments.format(2)}"),
        ("r/character", f"invalid KIV URI 'kiv://r/character': {segments.format(2)}"),
        # Relative pieces never reach the file system, whatever repository they name.
        ("../r/character/piper", "invalid KIV URI 'kiv://../r/character/piper': path segment '..' is not allowed"),
        ("r/character/../../etc/passwd",
         "invalid KIV URI 'kiv://r/character/../../etc/passwd': path segment '..' is not allowed"),
        ("kiv://nowhere/character/piper", f"repository not found at '{isolated / 'nowhere'}'"),
        ("kiv://plain/character/piper", f"repository not found at '{isolated / 'plain'}'"),
        ("kiv://r/character/piper#properties.age.x",
         "query path not found: 'properties.age.x' in manifest 'kiv://r/character/piper'"),
    ]
    for text, message in cases:
        with pytest.raises(ValueError) as e:
            native.resolve(text, base)
        assert str(e.value) == message, text
    # A missing working file: the manifest reader's I/O error.
    with pytest.raises(ValueError, match=r"^I/O error: No such file or directory \(os error 2\)$"):
        native.resolve("r/character/nobody", base)


def test_argument_errors_come_before_any_work(native, isolated):
    with pytest.raises(TypeError, match=r"^argument 'repo_base_path': "):
        native.resolve("r/t/i", None)
    with pytest.raises(TypeError, match=r"^argument 'branch': "):
        native.resolve_with_options("r/t/i", str(isolated), 5)
    with pytest.raises(TypeError, match=r"^resolve_query\(\) missing 1 required positional argument: 'path'$"):
        native.resolve_query("r/t/i", str(isolated))


# ---- queries -------------------------------------------------------------------------------------------

QUERY_CASES = [
    ("name", '"Piper"'),
    ("version", "0"),
    ("properties.age", "12"),
    ("properties.traits", '["brave","curious"]'),
    ("properties.traits.0", '"brave"'),
    ("properties.traits.+0", '"brave"'),
    ("properties.traits.00", '"brave"'),
    ("properties.traits.+1", '"curious"'),
    ("properties.motto", '"say \\"hi\\""'),
    ("properties.title", '"007"'),
    ("properties.ratio", "0.5"),
    ("properties.mark", '{"!sigil":{"x":1}}'),
    ("representations", "{}"),
]
ID = "kiv://r/character/piper"
QUERY_ERRORS = [
    ("", "invalid query path: 'query path cannot be empty'"),
    ("properties.", "invalid query path: 'empty segment at position 1 in path 'properties.''"),
    (".name", "invalid query path: 'empty segment at position 0 in path '.name''"),
    ("properties..age", "invalid query path: 'empty segment at position 1 in path 'properties..age''"),
    ("properties.traits.-0", f"query path not found: 'properties.traits.-0' in manifest '{ID}'"),
    ("properties.traits.00x", f"query path not found: 'properties.traits.00x' in manifest '{ID}'"),
    ("properties.traits.2", f"query path not found: 'properties.traits.2' in manifest '{ID}'"),
    ("properties.traits.99999999999999999999", f"query path not found: 'properties.traits.99999999999999999999' "
                                               f"in manifest '{ID}'"),
    ("name.first", f"query path not found: 'name.first' in manifest '{ID}'"),
    ("properties.mark.x", f"query path not found: 'properties.mark.x' in manifest '{ID}'"),
    ("properties.missing.x", f"query path not found: 'properties.missing.x' in manifest '{ID}'"),
    ("principals", f"query path not found: 'principals' in manifest '{ID}'"),
]


def test_query_table(native, isolated):
    working_tree_repo(native, isolated)
    base = str(isolated)
    for path, expected in QUERY_CASES:
        assert native.resolve_query("r/character/piper", base, path) == expected, path
        assert native.resolve(f"r/character/piper#{path}", base) == expected, path
        assert native.resolve_with_options("r/character/piper#ignored", base, path=path) == expected, path
    for path, message in QUERY_ERRORS:
        with pytest.raises(ValueError) as e:
            native.resolve_query("r/character/piper", base, path)
        assert str(e.value) == message, path


def test_fragment_and_path_option(native, isolated):
    working_tree_repo(native, isolated)
    base = str(isolated)
    assert native.resolve("r/character/piper#properties.age", base) == "12"
    assert native.resolve("r/character/piper# properties.age ", base) == "12"  # the parser trims fragments
    assert native.resolve_with_options("r/character/piper#properties.age", base, path="name") == '"Piper"'
    assert native.resolve_with_options("r/character/piper#properties.age", base, path=None) == "12"
    # An empty path option is a path, and an empty one is refused; the fragment does not stand in for it.
    with pytest.raises(ValueError, match="query path cannot be empty"):
        native.resolve_with_options("r/character/piper#properties.age", base, path="")
    # resolve_query's path always wins.
    assert native.resolve_query("r/character/piper#name", base, "properties.age") == "12"


# ---- repositories --------------------------------------------------------------------------------------

def test_list_repositories(native, isolated):
    base = str(isolated)
    assert native.list_repositories(base) == "[]"
    for name in ["b", "a", ".hidden", "Zed", "naïve"]:
        (isolated / name).mkdir()
        (isolated / name / "repository.yaml").write_text(UNPARSABLE)
    (isolated / "c").mkdir()
    (isolated / "d").write_text("a file")
    (isolated / "e" / "repository.yaml").mkdir(parents=True)
    (isolated / "link").symlink_to(isolated / "a")
    (isolated / "dangling").symlink_to(isolated / "gone")
    os.mkdir(os.path.join(os.fsencode(isolated), b"bad\xff"))
    (Path(os.fsdecode(os.path.join(os.fsencode(isolated), b"bad\xff"))) / "repository.yaml").write_text("x")
    assert json.loads(native.list_repositories(base)) == [".hidden", "Zed", "a", "b", "e", "link", "naïve"]
    # Any of them resolves through the same base directory.
    with pytest.raises(ValueError) as e:
        native.list_repositories(str(isolated / "missing"))
    assert str(e.value) == "I/O error: No such file or directory (os error 2)"
    with pytest.raises(ValueError) as e:
        native.list_repositories(str(isolated / "d"))
    assert str(e.value) == f"I/O error: {isolated / 'd'}: Not a directory (os error 20)"


# ---- with the stand-in Vesk tool -----------------------------------------------------------------------

@pytest.fixture(scope="module")
def versioned(native, tmp_path_factory):
    """The repository tale under version control: piper at version 1 (c1) and 2 (c2) on main, 3 on feature."""
    root = tmp_path_factory.mktemp("versioned")
    with pytest.MonkeyPatch.context() as mp:
        base = enter_vesk_env(mp, root).base
        (base / "provider.toml").write_text('provider_type = "local"\n')
        b = str(base)
        native.repo_init(b, "tale")
        created = json.loads(native.repo_create_entity(b, "tale", "character", "piper", "Piper", "alice"))
        c1 = created["commit_hash"]

        def commit(props, message):
            m = native.repo_read_manifest(b, "tale", "character", "piper")
            for key, value in props:
                m = native.manifest_set_property(m, key, value)
            native.repo_write_manifest(b, "tale", m)
            native.repo_commit_manifest(b, "tale", "character", "piper", message, "alice", "[]")
            return native.repo_head_hash(b, "tale")

        c2 = commit([("stage", "main"), ("age", "12")], "age on main")
        native.repo_create_branch(b, "tale", "feature")
        native.repo_switch_branch(b, "tale", "feature")
        c3 = commit([("stage", "feature")], "feature work")
        native.repo_switch_branch(b, "tale", "main")
        yield SimpleNamespace(base=base, b=b, c1=c1, c2=c2, c3=c3, root=root, mp=mp)


def version_of(text):
    return json.loads(text)["version"]


def test_rules_choose_the_revision_in_order(native, versioned):
    b = versioned.b
    uri = "kiv://tale/character/piper"
    cases = [
        ({"commit": versioned.c1, "branch": "feature"}, 1),  # commit before branch
        ({"commit": versioned.c2}, 2),
        ({"branch": "feature"}, 3),                            # branch before the default branch
        ({"branch": "main"}, 2),
        ({}, 2),                                               # the default branch, main
    ]
    for kwargs, version in cases:
        assert version_of(native.resolve_with_options(uri, b, **kwargs)) == version, kwargs
    assert version_of(native.resolve(uri, b)) == 2
    assert native.resolve_with_options(uri + "#properties.stage", b, branch="feature") == '"feature"'
    assert native.resolve_query(uri, b, "properties.stage") == '"main"'
    assert native.resolve_with_options(uri, b, commit=versioned.c1, path="version") == "1"


def test_default_branch_comes_from_repository_yaml(native, versioned):
    b = versioned.b
    world = versioned.base / "tale" / "repository.yaml"
    original = world.read_text()
    uri = "kiv://tale/character/piper"
    try:
        world.write_text(original.replace("default_branch: main", "default_branch: feature"))
        assert version_of(native.resolve(uri, b)) == 3
        # No default branch left to read: with a backend, no revision is chosen.
        world.write_text(UNPARSABLE)
        with pytest.raises(ValueError) as e:
            native.resolve(uri, b)
        assert str(e.value) == NO_REF
        assert version_of(native.resolve_with_options(uri, b, branch="feature")) == 3
    finally:
        world.write_text(original)


def test_versioned_reads_ignore_the_working_tree(native, versioned):
    b = versioned.b
    path = versioned.base / "tale" / "character" / "piper.yaml"
    committed = path.read_text()
    try:
        path.write_text(committed.replace("stage: main", "stage: draft"))
        assert native.resolve_query("tale/character/piper", b, "properties.stage") == '"main"'
    finally:
        path.write_text(committed)


def test_backend_failures_pass_through(native, versioned, tmp_path):
    b = versioned.b
    uri = "kiv://tale/character/piper"
    for kwargs in [{"branch": "no-such-branch"}, {"commit": "0" * 40}]:
        with pytest.raises(ValueError) as e:
            native.resolve_with_options(uri, b, **kwargs)
        assert str(e.value).startswith("VCS error: "), kwargs
    with pytest.raises(ValueError) as e:
        native.resolve("kiv://tale/character/nobody", b)
    assert str(e.value).startswith("VCS error: ")

    # A tool that prints nonsense where a history was expected.
    script = tmp_path / "script.json"
    script.write_text(json.dumps([{"stdout": "nonsense\n"}]))
    versioned.mp.setenv("KIVVESK_STANDIN_SCRIPT", str(script))
    try:
        with pytest.raises(ValueError) as e:
            native.resolve(uri, b)
        assert str(e.value) == "VCS error: failed to parse signature from vesk history on branch 'main': nonsense"
        script.write_text(json.dumps([{"stdout": ""}]))
        with pytest.raises(ValueError) as e:
            native.resolve(uri, b)
        assert str(e.value) == "VCS error: no commits found on branch 'main'"
        script.write_text(json.dumps([{"passthrough": True}, {"exit": 3, "stderr": "boom"}]))
        with pytest.raises(ValueError) as e:
            native.resolve(uri, b)
        assert str(e.value).startswith("VCS error: ")
    finally:
        versioned.mp.delenv("KIVVESK_STANDIN_SCRIPT")

    # A tool that cannot be started at all.
    versioned.mp.setenv("KIVVESK_CLI", str(tmp_path / "missing-tool"))
    try:
        with pytest.raises(ValueError) as e:
            native.resolve(uri, b)
        assert str(e.value).startswith("VCS error: ")
    finally:
        versioned.mp.setenv("KIVVESK_CLI", str(STANDIN_VESK))
    # And all is well again.
    assert version_of(native.resolve(uri, b)) == 2


def test_list_repositories_beside_the_server_directories(native, versioned):
    # The stand-in keeps its server repositories under the base directory; they are not repositories.
    assert native.list_repositories(versioned.b) == '["tale"]'
