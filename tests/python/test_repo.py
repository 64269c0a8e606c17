"""Repository and version-control functions as a Python caller uses them, against the stand-in Vesk tool."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import blake3
import pytest

NI = "--non-interactive"
STAGE = ["stage", "--scan", ".", NI]
HEAD = ["history", "1", NI]


def commit_line(message, author):
    return ["revision", "commit", message, "--identity", author, NI]


def tree(path):
    """Every file below `path` with its bytes, .vesk excluded."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(path):
        dirnames[:] = [d for d in dirnames if d != ".vesk"]
        for name in filenames:
            full = os.path.join(dirpath, name)
            with open(full, "rb") as f:
                out[os.path.relpath(full, path)] = f.read()
    return out


@pytest.fixture
def tale(native, vesk_env):
    """A repository "tale" holding the character piper, with its set-up command lines already taken."""
    base = str(vesk_env.base)
    native.repo_init(base, "tale")
    native.repo_create_entity(base, "tale", "character", "piper", "Piper", "ann")
    vesk_env.commands()
    return base


def test_every_operation_runs_exactly_its_command_lines(native, vesk_env):
    base = str(vesk_env.base)
    root = os.path.join(base, "tale")
    cwd = str(vesk_env.cwd)
    url = vesk_env.url("tale")

    assert json.loads(native.repo_init(base, "tale")) == {"root": root, "repository": "tale"}
    assert vesk_env.commands() == [
        (["repository", "create", url, "--id", vesk_env.workspace, "--repository",
          os.path.join(base, ".vesk-server", "tale"), NI], cwd),
        (["clone", url, root, NI], cwd),
        (STAGE, root),
        (commit_line("Initialize tale repository", "kiv-init"), root),
    ]

    # (call, command lines it runs in the repository root)
    steps = [
        (lambda: native.repo_create_entity(base, "tale", "character", "piper", "Piper", "ann"),
         [STAGE, commit_line("Create character 'Piper' (piper)", "ann")]),
        (lambda: native.repo_commit_manifest(base, "tale", "character", "piper", "Age Piper", "bo", "[]"),
         [HEAD, STAGE, commit_line("Age Piper", "bo")]),
        (lambda: native.repo_history(base, "tale", "character", "piper", 7), [["history", "7", NI]]),
        (lambda: native.repo_history(base, "tale", "world", "tale", 2**64 - 1),
         [["history", "18446744073709551615", NI]]),
        (lambda: native.repo_head_hash(base, "tale"), [HEAD]),
        (lambda: native.repo_create_branch(base, "tale", "dev"), [["branch", "create", "dev", NI]]),
        (lambda: native.repo_switch_branch(base, "tale", "dev"), [["branch", "switch", "dev", NI]]),
        (lambda: native.repo_list_branches(base, "tale"), [["branch", "list", NI]]),
        (lambda: native.repo_push(base, "tale"),
         [["branch", "show", NI], ["branch", "push", "dev", "--fast-forward-merge", NI]]),
        (lambda: native.repo_push(base, "tale", None, None),
         [["branch", "show", NI], ["branch", "push", "dev", "--fast-forward-merge", NI]]),
        (lambda: native.repo_push(base, "tale", "elsewhere", "main"),
         [["branch", "push", "main", "--fast-forward-merge", NI]]),
        (lambda: native.repo_pull(base, "tale"), [["sync", NI, "--reset"]]),
        (lambda: native.repo_pull(base, "tale", remote="origin", branch="main"), [["sync", NI, "--reset"]]),
        (lambda: native.repo_delete_entity(base, "tale", "character", "piper", "cy"),
         [STAGE, commit_line("Delete character 'piper'", "cy")]),
    ]
    for call, expected in steps:
        call()
        assert vesk_env.commands() == [(argv, root) for argv in expected]

    head = native.repo_head_hash(base, "tale")
    vesk_env.commands()
    native.repo_revert_commit(base, "tale", head, "dee")
    assert vesk_env.commands() == [(["revision", "revert", head, NI], root)]

    native.repo_read_manifest_at_ref(base, "tale", "world", "tale", head)
    [(argv, where)] = vesk_env.commands()
    assert where == root
    assert argv[:6] == ["file", "write", "--path", "repository.yaml", "--revision", head]
    assert argv[6] == "--output" and argv[8:] == [NI]
    # Named inside a directory of its own, made for this run.
    assert re.fullmatch(re.escape(str(vesk_env.tmp)) + rf"/kiv-file-at-ref-\w{{6}}/kiv-file-at-ref-{os.getpid()}-\d+\.tmp",
                        argv[7])
    assert os.listdir(vesk_env.tmp) == []  # the temporary file and its directory are gone

    # The working tree and the remotes file need no command at all.
    manifest = native.manifest_new("tale", "prop", "lamp", "Lamp")
    quiet = [
        lambda: native.repo_open(base, "tale"),
        lambda: native.entity_type_list(base, "tale"),
        lambda: native.repo_write_manifest(base, "tale", manifest),
        lambda: native.repo_read_manifest(base, "tale", "prop", "lamp"),
        lambda: native.repo_list_entities(base, "tale", "prop"),
        lambda: native.repo_add_remote(base, "tale", "origin", "vesk://h/r"),
        lambda: native.repo_list_remotes(base, "tale"),
        lambda: native.repo_remove_remote(base, "tale", "origin"),
    ]
    for call in quiet:
        call()
    assert vesk_env.commands() == []

    # A clone runs in the caller's directory, with the destination exactly as given.
    assert json.loads(native.vesk_clone(url, "copy")) == {"success": True, "url": url, "path": "copy"}
    assert vesk_env.commands() == [(["clone", url, "copy", NI], cwd)]
    assert os.path.isfile(os.path.join(cwd, "copy", "repository.yaml"))


def test_story_of_a_repository_between_two_clones(native, vesk_env):
    base = str(vesk_env.base)
    root = os.path.join(base, "tale")
    native.repo_init(base, "tale")
    created = json.loads(native.repo_create_entity(base, "tale", "character", "piper", "Piper", "ann"))
    assert created["manifest"]["version"] == 1
    assert created["commit_hash"] == native.repo_head_hash(base, "tale")
    assert json.loads(native.entity_type_list(base, "tale")) == ["character"]
    assert json.loads(native.repo_list_entities(base, "tale", "character")) == ["piper"]

    # Edit in the working tree, then commit: the version goes up by one, the parent is the head before,
    # and the manifest hash is the hash of the file as written.
    edited = native.manifest_set_property(native.repo_read_manifest(base, "tale", "character", "piper"),
                                          "age", "12")
    native.repo_write_manifest(base, "tale", edited)
    parent = native.repo_head_hash(base, "tale")
    changes = json.dumps([json.loads(native.change_set("properties.age", "12"))])
    result = json.loads(native.repo_commit_manifest(base, "tale", "character", "piper", "Age Piper", "bo", changes))
    assert list(result) == ["commit", "version"]
    assert result["version"] == 2
    commit = result["commit"]
    assert commit["parent"] == parent
    assert commit["author"] == "bo" and commit["message"] == "Age Piper"
    assert commit["changes"] == json.loads(changes)
    with open(os.path.join(root, "character", "piper.yaml"), "rb") as f:
        assert commit["manifest_hash"] == "blake3:" + blake3.blake3(f.read()).hexdigest()
    assert native.commit_verify_id(json.dumps(commit))
    after_commit = native.repo_head_hash(base, "tale")
    assert after_commit != parent

    history = json.loads(native.repo_history(base, "tale", "character", "piper", 10))
    assert [(h["id"], h["author"], h["message"]) for h in history] == [
        (after_commit, "bo", "Age Piper"),
        (parent, "ann", "Create character 'Piper' (piper)"),
        (history[2]["id"], "kiv-init", "Initialize tale repository"),
    ]
    assert all(list(h) == ["id", "parent", "author", "message", "timestamp"] and h["parent"] is None
               for h in history)

    # The entity as it was at its creation, while the working tree holds the edit.
    old = json.loads(native.repo_read_manifest_at_ref(base, "tale", "character", "piper", parent))
    assert old["version"] == 1 and old["properties"] == {}
    assert json.loads(native.repo_read_manifest(base, "tale", "character", "piper"))["properties"] == {"age": 12}

    # Branches.
    assert json.loads(native.repo_create_branch(base, "tale", "draft")) == {"success": True, "branch": "draft"}
    assert json.loads(native.repo_list_branches(base, "tale")) == ["draft", "main"]
    native.repo_switch_branch(base, "tale", "main")

    # Reverting the edit brings back the created manifest in a new revision.
    reverted = native.repo_revert_commit(base, "tale", after_commit, "cy")
    assert reverted == native.repo_head_hash(base, "tale")
    assert json.loads(native.repo_read_manifest(base, "tale", "character", "piper")) == old

    # Remotes live in the workspace.
    assert native.repo_list_remotes(base, "tale") == "[]"
    native.repo_add_remote(base, "tale", "origin", "vesk://b/tale")
    native.repo_add_remote(base, "tale", "backup", "vesk://a/tale")
    native.repo_add_remote(base, "tale", "origin", "vesk://c/tale")
    assert native.repo_list_remotes(base, "tale") == '[["backup","vesk://a/tale"],["origin","vesk://c/tale"]]'
    native.repo_remove_remote(base, "tale", "backup")
    assert native.repo_list_remotes(base, "tale") == '[["origin","vesk://c/tale"]]'

    # Push, clone elsewhere, change there, push back and pull here.
    assert native.repo_push(base, "tale") == '{"success":true}'
    other = str(vesk_env.root / "other")
    native.vesk_clone(vesk_env.url("tale"), os.path.join(other, "tale"))
    assert json.loads(native.repo_open(other, "tale")) == {"root": os.path.join(other, "tale"), "repository": "tale"}
    assert json.loads(native.repo_read_manifest(other, "tale", "character", "piper")) == old
    native.repo_create_entity(other, "tale", "location", "harbour", "Harbour", "dee")
    native.repo_push(other, "tale", None, "main")
    assert native.repo_pull(base, "tale") == '{"success":true}'
    assert json.loads(native.repo_list_entities(base, "tale", "location")) == ["harbour"]
    assert native.repo_head_hash(base, "tale") == native.repo_head_hash(other, "tale")

    # Deleting leaves the type directory and its marker.
    deleted = native.repo_delete_entity(base, "tale", "location", "harbour", "ann")
    assert deleted == native.repo_head_hash(base, "tale")
    assert os.listdir(os.path.join(root, "location")) == [".entity-type"]
    assert json.loads(native.entity_type_list(base, "tale")) == ["character", "location"]


def test_listing_texts_are_exact_whatever_the_names_and_the_listing_before(native, tale):
    """Plain names, names that need escapes or are not ASCII, a listing of several directory reads and an
    empty one, in an order where each follows a listing of another size."""
    root = os.path.join(tale, "tale")

    def plant(entity_type, names):
        directory = os.path.join(root, entity_type).encode()
        os.makedirs(directory, exist_ok=True)
        for name in names:
            open(os.path.join(directory, name), "wb").close()

    crowd = [f"an-entity-with-a-name-long-enough-{i:05d}" for i in range(5001)]
    odd = ['say "hi"', "back\\slash", "tab\there", "\x01", "\x7f", "na\u00efve", "\u65e5\u672c", "plain"]
    plant("crowd", [f"{n}.yaml".encode() for n in crowd])
    plant("odd", [f"{n}.yaml".encode() for n in odd] + [b"\xff.yaml"])
    plant("few", [b"b.yaml", b"a.yaml"])
    os.makedirs(os.path.join(root, "none"))

    def compact(ids):
        return json.dumps(sorted(ids), ensure_ascii=False, separators=(",", ":"))

    for entity_type, ids in [("crowd", crowd), ("odd", odd), ("few", ["a", "b"]), ("none", []), ("crowd", crowd),
                             ("few", ["a", "b"])]:
        assert native.repo_list_entities(tale, "tale", entity_type) == compact(ids), entity_type


def test_results_are_plain_texts_or_compact_json_in_key_order(native, vesk_env, tale):
    root = os.path.join(tale, "tale")
    head = native.repo_head_hash(tale, "tale")
    assert re.fullmatch("[0-9a-f]{40}", head)  # the bare identifier, no quotes

    manifest = native.manifest_new("elsewhere", "prop", "lamp", "Lamp")
    manifest = json.dumps(dict(json.loads(manifest), version=7))
    written = native.repo_write_manifest(tale, "tale", manifest)
    assert written == os.path.join(root, "prop", "lamp.yaml")
    assert json.loads(native.repo_read_manifest(tale, "tale", "prop", "lamp"))["version"] == 7

    created = native.repo_create_entity(tale, "tale", "prop", "key", "Key", "ann")
    assert created.startswith('{"manifest":{"id":"kiv://tale/prop/key","name":"Key","entity_type":"prop",'
                              '"version":1,')
    assert created.endswith(f',"commit_hash":"{native.repo_head_hash(tale, "tale")}"}}')
    assert native.repo_list_entities(tale, "tale", "prop") == '["key","lamp"]'
    assert native.repo_create_branch(tale, "tale", "feature/x") == '{"success":true,"branch":"feature/x"}'
    assert native.repo_switch_branch(tale, "tale", "feature/x") == '{"success":true,"branch":"feature/x"}'
    assert native.repo_add_remote(tale, "tale", "o", "u \"q\"") == '{"success":true,"remote":"o","url":"u \\"q\\""}'
    assert native.repo_remove_remote(tale, "tale", "o") == '{"success":true,"remote":"o"}'
    assert native.repo_pull(tale, "tale") == '{"success":true}'
    assert native.repo_delete_entity(tale, "tale", "prop", "key", "ann") == native.repo_head_hash(tale, "tale")
    commit = native.repo_commit_manifest(tale, "tale", "character", "piper", "m", "a", "[]")
    assert re.fullmatch(r'\{"commit":\{"id":"[0-9a-f]{64}","parent":"[0-9a-f]{40}",.*\},"version":2\}', commit)


def test_repository_argument_and_derived_names(native, vesk_env, tale):
    root = os.path.join(tale, "tale")
    # An absolute repository replaces the base path, whatever it holds.
    assert json.loads(native.repo_open("/no/such/base", root)) == {"root": root, "repository": "tale"}
    assert json.loads(native.repo_open(tale, "tale/")) == {"root": root + "/", "repository": "tale"}
    assert json.loads(native.repo_open(tale, "tale/.")) == {"root": root + "/.", "repository": "tale"}
    # A root ending in ".." has no last component to name the repository by.
    inner = os.path.join(root, "character")
    assert json.loads(native.repo_open(inner, "..")) == {"root": inner + "/..", "repository": "unknown"}


def test_errors_come_in_checking_order(native, vesk_env, tale):
    nowhere = str(vesk_env.root / "nowhere")
    root = os.path.join(tale, "tale")
    piper = os.path.join(root, "character", "piper.yaml")
    type_message = ("invalid entity type 'bad.type': must be non-empty and contain only alphanumeric characters, "
                    "underscores, or hyphens (no path separators, dots, or whitespace)")
    before = tree(str(vesk_env.root))
    # (call, exception type, message)
    cases = [
        # Conversion comes first, then the entity type, then the manifest text, then the repository.
        (lambda: native.repo_history(nowhere, "x", "bad.type", "i", -1), OverflowError, None),
        (lambda: native.repo_read_manifest(nowhere, "x", "bad.type", 5), TypeError,
         "argument 'entity_id': 'int' object cannot be converted to 'str'"),
        (lambda: native.repo_create_entity(nowhere, "x", "bad.type", "i", "n", "a"), ValueError, type_message),
        (lambda: native.repo_commit_manifest(nowhere, "x", "bad.type", "i", "m", "a", "]"), ValueError, type_message),
        (lambda: native.repo_write_manifest(nowhere, "x", ""), ValueError, "EOF while parsing a value at line 1 column 0"),
        (lambda: native.repo_write_manifest(nowhere, "x", "{}"), ValueError, "missing field `id` at line 1 column 2"),
        (lambda: native.repo_history(nowhere, "x", "character", "i", 1), ValueError,
         f"repository not found at '{nowhere}/x'"),
        (lambda: native.repo_list_branches(nowhere, "x"), ValueError, f"repository not found at '{nowhere}/x'"),
        # The manifest is read before the changes text.
        (lambda: native.repo_commit_manifest(tale, "tale", "character", "ghost", "m", "a", "]"), ValueError,
         "I/O error: No such file or directory (os error 2)"),
        (lambda: native.repo_commit_manifest(tale, "tale", "character", "piper", "m", "a", "]"), ValueError,
         "expected value at line 1 column 1"),
        (lambda: native.repo_init(tale, "tale"), ValueError, f"repository already exists at '{root}'"),
        (lambda: native.repo_create_entity(tale, "tale", "character", "piper", "P", "a"), ValueError,
         "entity 'piper' of type 'character' already exists"),
        (lambda: native.repo_delete_entity(tale, "tale", "character", "ghost", "a"), ValueError,
         f"manifest not found: {root}/character/ghost.yaml"),
        (lambda: native.repo_list_entities(tale, "tale", "prop"), ValueError, "entity type not found: 'prop'"),
        (lambda: native.repo_read_manifest(tale, "tale", "character", "ghost"), ValueError,
         "I/O error: No such file or directory (os error 2)"),
        (lambda: native.repo_write_manifest(tale, "tale", native.manifest_new("r", "t", "..", "n")), ValueError,
         "invalid KIV URI 'kiv://r/t/..': path segment '..' is not allowed"),
    ]
    for call, exc, message in cases:
        with pytest.raises(exc) as info:
            call()
        assert type(info.value) is exc
        if message is not None:
            assert str(info.value) == message
    assert tree(str(vesk_env.root)) == before
    assert vesk_env.commands() == []


@pytest.mark.parametrize("entity_id,piece", [("../x", ".."), ("a/./b", "."), ("..", ".."), ("x/..", ".."),
                                             ("../../tale/repository", "..")])
def test_refused_entity_ids_touch_nothing(native, vesk_env, tale, entity_id, piece):
    message = f"invalid KIV URI 'kiv://tale/character/{entity_id}': path segment '{piece}' is not allowed"
    before = tree(str(vesk_env.root))
    calls = [
        lambda: native.repo_read_manifest(tale, "tale", "character", entity_id),
        lambda: native.repo_read_manifest_at_ref(tale, "tale", "character", entity_id, "main"),
        lambda: native.repo_create_entity(tale, "tale", "character", entity_id, "X", "a"),
        lambda: native.repo_commit_manifest(tale, "tale", "character", entity_id, "m", "a", "[]"),
        lambda: native.repo_delete_entity(tale, "tale", "character", entity_id, "a"),
        lambda: native.repo_history(tale, "tale", "character", entity_id, 3),
    ]
    for call in calls:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == message
    assert tree(str(vesk_env.root)) == before
    assert vesk_env.commands() == []


def test_read_at_a_revision_with_a_relative_temporary_directory(native, vesk_env, tale, monkeypatch):
    # The tool runs in the repository; the file it writes must still be the one read, outside the repository.
    root = os.path.join(tale, "tale")
    head = native.repo_head_hash(tale, "tale")
    before = tree(root)
    monkeypatch.setenv("TMPDIR", ".")
    at_head = native.repo_read_manifest_at_ref(tale, "tale", "character", "piper", head)
    assert json.loads(at_head) == json.loads(native.repo_read_manifest(tale, "tale", "character", "piper"))
    assert tree(root) == before
    assert os.listdir(vesk_env.cwd) == []


def test_tool_failures_reach_the_caller_as_vcs_errors(native, vesk_env, tale, monkeypatch):
    with pytest.raises(ValueError) as info:
        native.repo_read_manifest_at_ref(tale, "tale", "character", "piper", "no-such-revision")
    assert str(info.value).startswith("VCS error: path not found in vesk workspace: ")
    assert os.listdir(vesk_env.tmp) == []  # the temporary file of a failed run is removed too

    with pytest.raises(ValueError) as info:
        native.repo_create_branch(tale, "tale", "main")
    assert str(info.value).startswith("VCS error: vesk CLI exited with code 1: ")

    # A failed commit leaves the bumped manifest written.
    monkeypatch.setenv("KIVVESK_CLI", str(vesk_env.root / "missing-vesk"))
    missing = str(vesk_env.root / "missing-vesk")
    with pytest.raises(ValueError) as info:
        native.repo_commit_manifest(tale, "tale", "character", "piper", "m", "a", "[]")
    assert str(info.value) == (f"VCS error: failed to execute `{missing}`: No such file or directory (os error 2). "
                               f"Is `{missing}` installed and on $PATH?")
    assert json.loads(native.repo_read_manifest(tale, "tale", "character", "piper"))["version"] == 2


_REMOTE_CHANGER = r"""
import sys
from kiv_sdk import _native as k
base, who, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
for i in range(count):
    k.repo_add_remote(base, "tale", f"{who}-{i}", f"vesk://h/{who}/{i}")
for i in range(0, count, 2):
    k.repo_remove_remote(base, "tale", f"{who}-{i}")
"""


def test_concurrent_remote_changes_lose_nothing(native, vesk_env, tale):
    """Processes adding and removing remotes at once: every change that reported success is kept."""
    processes, count = 8, 40
    children = [subprocess.Popen([sys.executable, "-c", _REMOTE_CHANGER, tale, f"p{n}", str(count)])
                for n in range(processes)]
    assert [child.wait(timeout=120) for child in children] == [0] * processes
    expected = sorted([f"p{n}-{i}", f"vesk://h/p{n}/{i}"] for n in range(processes) for i in range(1, count, 2))
    assert sorted(json.loads(native.repo_list_remotes(tale, "tale"))) == expected


@pytest.fixture
def shared_root():
    """A folder any user may reach and change, beside the system's temporary folders (a test's own tmp_path
    lies under a folder only its owner may search)."""
    shared = tempfile.mkdtemp(prefix="kiv-shared-", dir="/tmp")
    os.chmod(shared, 0o777)
    yield shared
    shutil.rmtree(shared)


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0, reason="needs root to act as another user")
def test_a_second_user_changes_remotes_beside_a_lock_file_it_may_only_read(native, shared_root):
    """In a repository shared by a group, the first user's change leaves the lock file at 0644 (0666 less the
    usual mask): the second user may only read it, and still changes the remotes under the lock."""
    root = os.path.join(shared_root, "tale")
    os.makedirs(os.path.join(root, ".vesk"))
    with open(os.path.join(root, "repository.yaml"), "w") as f:
        f.write("id: kiv://tale/world/tale\n")
    old_mask = os.umask(0o022)
    try:
        native.repo_add_remote(shared_root, "tale", "origin", "vesk://h/first")
    finally:
        os.umask(old_mask)
    lock = os.path.join(root, ".vesk", "remotes.toml.lock")
    assert os.stat(lock).st_mode & 0o777 == 0o644
    # Everything but the lock file is open to the second user, as a group-shared tree would be.
    for path in (root, os.path.join(root, ".vesk"), os.path.join(root, ".vesk", "remotes.toml")):
        os.chmod(path, 0o777 if os.path.isdir(path) else 0o666)

    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:
        status = 1
        try:
            os.close(read_end)
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
            native.repo_add_remote(shared_root, "tale", "second", "vesk://h/second")
            native.repo_remove_remote(shared_root, "tale", "origin")
            status = 0
        except BaseException as e:  # reported to the parent, never raised in the forked test process
            os.write(write_end, str(e).encode())
        finally:
            os._exit(status)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as f:
        problem = f.read().decode()
    _, status = os.waitpid(child, 0)
    assert (os.waitstatus_to_exitcode(status), problem) == (0, "")
    assert native.repo_list_remotes(shared_root, "tale") == '[["second","vesk://h/second"]]'


def test_deep_entity_ids_are_written_read_and_deleted(native, vesk_env, tale):
    """Nested entity ids as deep as the file system allows: many new directory levels in one write, and
    manifest paths on both sides of 4096 bytes, the most the system takes in one path."""
    prefix = len(os.path.join(tale, "tale", "character", ".yaml"))
    ids = ["/".join(["level"] * depth) + "/piper" for depth in (41, 60)]
    for length in (4095, 4096):
        pieces = ["d" * 99] * ((length - prefix - 150) // 100)
        ids.append("/".join(pieces + ["p" * (length - prefix - 100 * len(pieces))]))
        assert len(os.path.join(tale, "tale", "character", ids[-1] + ".yaml")) == length
    for entity_id in ids:
        manifest = native.manifest_new("tale", "character", entity_id, "Deep")
        path = native.repo_write_manifest(tale, "tale", manifest)
        assert path == os.path.join(tale, "tale", "character", entity_id + ".yaml")
        assert json.loads(native.repo_read_manifest(tale, "tale", "character", entity_id))["name"] == "Deep"
        native.repo_delete_entity(tale, "tale", "character", entity_id, "ann")
        with pytest.raises(ValueError, match=r"^I/O error: No such file or directory \(os error 2\)$"):
            native.repo_read_manifest(tale, "tale", "character", entity_id)


def test_file_errors_name_the_file(native, vesk_env, tale):
    """What stands in a manifest's place is named in the failure; a missing manifest keeps the system's text."""
    import socket
    folder = os.path.join(tale, "tale", "character")
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(os.path.join(folder, "sock.yaml"))
    sock.close()
    os.symlink("loop2.yaml", os.path.join(folder, "loop1.yaml"))
    os.symlink("loop1.yaml", os.path.join(folder, "loop2.yaml"))
    cases = [
        ("sock", "No such device or address (os error 6)"),
        ("loop1", "Too many levels of symbolic links (os error 40)"),
    ]
    for entity_id, system in cases:
        with pytest.raises(ValueError) as info:
            native.repo_read_manifest(tale, "tale", "character", entity_id)
        assert str(info.value) == f"I/O error: {os.path.join(folder, entity_id)}.yaml: {system}"
    with pytest.raises(ValueError) as info:
        native.repo_read_manifest(tale, "tale", "character", "ghost")
    assert str(info.value) == "I/O error: No such file or directory (os error 2)"


def test_commit_reads_the_manifest_as_it_writes_it(native, vesk_env, tale, tmp_path):
    """The manifest a commit reads is reached as the write reaches it: a link out of the repository is
    refused before anything is read through it, while a plain read still follows it."""
    outside = tmp_path / "outside.yaml"
    theirs = native.manifest_to_yaml(native.manifest_new("other", "character", "piper", "Theirs"))
    outside.write_text(theirs)
    root = os.path.join(tale, "tale")
    manifest = os.path.join(root, "character", "piper.yaml")
    os.remove(manifest)
    os.symlink(outside, manifest)
    assert json.loads(native.repo_read_manifest(tale, "tale", "character", "piper"))["name"] == "Theirs"
    with pytest.raises(ValueError) as info:
        native.repo_commit_manifest(tale, "tale", "character", "piper", "m", "ann", "[]")
    assert str(info.value) == (f"I/O error: '{manifest}' leaves '{root}' through the symbolic link '{manifest}'")
    assert outside.read_text() == theirs
    assert os.path.islink(manifest)
    assert vesk_env.commands() == []
