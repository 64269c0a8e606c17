"""Files the system reads that are not regular files: a FIFO, a link to a device, a directory.

Each call runs in a child interpreter with a time limit, so a read that blocks fails the test instead of
hanging the run; calls that could read a device without end also get a bounded address space.
"""
import json
import os
import stat
import subprocess
import sys

import pytest

from conftest import clean_env

# argv: the call, then the address-space limit in bytes (0: none).
_CHILD = r"""
import json, resource, sys
if int(sys.argv[2]):
    resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[2]),) * 2)
from kiv_sdk import _native as k
try:
    print(json.dumps({"ok": eval(sys.argv[1], {"k": k})}))
except Exception as e:
    print(json.dumps({"error": type(e).__name__, "message": str(e)}))
"""

NO_BACKEND = ("unable to resolve resource 'kiv://r/character/piper': cannot resolve at default branch 'main': "
              "no version-control backend is configured. Configure one with 'kiv backend configure' to use "
              "branch/commit selectors.")


def refused(path):
    return f"{path} is not a regular file"


def plant(path, kind):
    path.parent.mkdir(parents=True, exist_ok=True)
    if path.is_dir():
        path.rmdir()
    elif path.exists() or path.is_symlink():
        path.unlink()
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "zero":
        path.symlink_to("/dev/zero")
    elif kind == "dir":
        path.mkdir()
    else:  # a link to a regular copy of what was there
        path.symlink_to(kind)


@pytest.fixture
def world(native, tmp_path):
    """A repository r under base/, holding the character piper, with its own HOME, KIV_DIR and TMPDIR."""
    root = tmp_path.resolve()
    for d in ("home", "kiv", "init", "tmp"):
        (root / d).mkdir()
    repo = root / "base" / "r"
    (repo / "character").mkdir(parents=True)
    (repo / "repository.yaml").write_text(native.manifest_to_yaml(native.manifest_new("r", "world", "r", "r")))
    piper = native.manifest_new("r", "character", "piper", "Piper")
    (repo / "character" / "piper.yaml").write_text(native.manifest_to_yaml(piper))
    (root / "piper-copy.yaml").write_text(native.manifest_to_yaml(piper))
    return root, json.loads(piper)


def run_child(root, call, env=(), limit_memory=False):
    full = clean_env(HOME=str(root / "home"), KIV_DIR=str(root / "kiv"), TMPDIR=str(root / "tmp"), **dict(env))
    limit = str(2 << 30 if limit_memory else 0)
    proc = subprocess.run([sys.executable, "-c", _CHILD, call, limit], env=full, cwd=root, capture_output=True,
                          text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout.splitlines()[-1])


READ_PIPER = "k.repo_read_manifest('{root}/base', 'r', 'character', 'piper')"
RESOLVE_PIPER = "k.resolve('r/character/piper', '{root}/base')"
MANIFEST = "base/r/character/piper.yaml"
WORLD = "base/r/repository.yaml"
REMOTES = "base/r/.vesk/remotes.toml"
MANIFEST_REFUSED = ("ValueError", "I/O error: " + refused("{root}/" + MANIFEST))
REMOTES_REFUSED = (f"VCS error: remotes file {{root}}/{REMOTES} cannot be read: {refused('{root}/' + REMOTES)}; "
                   "fix or remove it before changing remotes")


def case(name, where, kind, call, expected, **env):
    """`where`: the paths planted (relative to the test's folder); `kind`: "fifo", "zero" (a link to
    /dev/zero), "dir" or the target of a link; `expected`: "piper" for that manifest, an (exception type,
    message) pair, or the value returned."""
    return pytest.param(where, kind, env, call, expected, id=name)


CASES = [
    # A manifest: the read fails with the refusal instead of blocking or reading without end.
    case("fifo-manifest", [MANIFEST], "fifo", READ_PIPER, MANIFEST_REFUSED),
    case("zero-manifest", [MANIFEST], "zero", READ_PIPER, MANIFEST_REFUSED),
    case("dir-manifest", [MANIFEST], "dir", READ_PIPER,
         ("ValueError", "I/O error: {root}/" + MANIFEST + ": Is a directory (os error 21)")),
    case("linked-manifest", [MANIFEST], "{root}/piper-copy.yaml", READ_PIPER, "piper"),
    case("fifo-world-manifest", [WORLD], "fifo", "k.repo_read_manifest('{root}/base', 'r', 'world', 'r')",
         ("ValueError", "I/O error: " + refused("{root}/" + WORLD))),
    # repository.yaml that cannot be read names no default branch, so the resolver reads the working file,
    # and a refused working file reaches the caller.
    case("fifo-repository-yaml-resolve", [WORLD], "fifo", RESOLVE_PIPER, "piper"),
    case("zero-repository-yaml-resolve", [WORLD], "zero", RESOLVE_PIPER, "piper"),
    case("fifo-manifest-resolve", [MANIFEST, WORLD], "fifo", RESOLVE_PIPER, MANIFEST_REFUSED),
    # The remotes file: listing finds none; changing it is refused and leaves it alone.
    case("fifo-remotes-list", [REMOTES], "fifo", "k.repo_list_remotes('{root}/base', 'r')", "[]"),
    case("fifo-remotes-add", [REMOTES], "fifo", "k.repo_add_remote('{root}/base', 'r', 'o', 'vesk://o')",
         ("ValueError", REMOTES_REFUSED)),
    case("fifo-remotes-remove", [REMOTES], "fifo", "k.repo_remove_remote('{root}/base', 'r', 'o')",
         ("ValueError", REMOTES_REFUSED)),
    # provider.toml that cannot be read is passed over (in the kiv home and the initialisation directory)
    # or means "not configured" (in the resolver's base directory).
    case("fifo-provider-kiv-home", ["kiv/provider.toml"], "fifo", READ_PIPER, "piper"),
    case("zero-provider-kiv-home", ["kiv/provider.toml"], "zero", READ_PIPER, "piper"),
    case("fifo-provider-init-dir", ["init/provider.toml"], "fifo", READ_PIPER, "piper",
         KIV_INIT_BASE_DIR="{root}/init"),
    case("fifo-provider-resolver-base", ["base/provider.toml"], "fifo", RESOLVE_PIPER, ("ValueError", NO_BACKEND)),
    case("zero-provider-resolver-base", ["base/provider.toml"], "zero", RESOLVE_PIPER, ("ValueError", NO_BACKEND)),
    # The storage engine reads .gitignore before appending to it.
    case("fifo-gitignore", ["kiv/.gitignore"], "fifo", "k.ingest_media(b'x', 'png')",
         ("ValueError", "storage initialisation failed: I/O error: " + refused("{root}/kiv/.gitignore"))),
]


@pytest.mark.parametrize("where, kind, env, call, expected", CASES)
def test_files_that_are_not_regular_are_refused_without_blocking(world, where, kind, env, call, expected):
    root, piper = world
    fill = lambda text: text.replace("{root}", str(root))
    for rel in where:
        plant(root / rel, fill(kind))
    result = run_child(root, fill(call), {k: fill(v) for k, v in env.items()}, limit_memory=kind == "zero")
    if expected == "piper":
        assert "ok" in result and json.loads(result["ok"]) == piper, result
    elif isinstance(expected, tuple):
        assert (result.get("error"), result.get("message")) == (expected[0], fill(expected[1]))
    else:
        assert result == {"ok": expected}
    if kind == "fifo":  # never replaced
        assert all(stat.S_ISFIFO(os.lstat(root / rel).st_mode) for rel in where)
