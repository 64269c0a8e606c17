"""resolve, resolve_query and list_repositories beside the Python a user would write.

Working tree: a repository without a default branch and without version control, so the resolver reads the
file itself; the Python version reads it with PyYAML's C loader, walks the dot path and writes JSON.
At a branch: the stand-in Vesk tool (tools/vesk/vesk) runs twice per resolution (the branch head, then the
file at that revision); the share of the time spent in the tool is printed.
"""
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import yaml

sys.path.insert(0, os.path.dirname(__file__))
from harness import best_time, compare  # noqa: E402

from kiv_sdk import _native as native  # noqa: E402

VESK = Path(__file__).resolve().parents[1] / "tools" / "vesk" / "vesk"
URI = "kiv://tale/character/piper"
QUERY = "properties.relations.3.name"


def manifest_json():
    """A character of ordinary size: a few dozen properties, lists, nested records, references."""
    m = native.manifest_new("tale", "character", "piper", "Piper")
    m = native.manifest_set_property(m, "age", "12")
    m = native.manifest_set_property(m, "traits", "[brave, curious, stubborn, loyal, quick]")
    m = native.manifest_set_property(m, "biography", json.dumps("Born in the hill country. " * 12))
    rel = [{"name": f"friend{i}", "since": 2000 + i, "trust": i / 10, "tags": ["a", "b"]} for i in range(12)]
    m = native.manifest_set_property(m, "relations", json.dumps(rel))
    for i in range(30):
        m = native.manifest_set_property(m, f"stat_{i:02}", str(i * 3))
    for i in range(6):
        m = native.manifest_add_reference(m, f"place_{i}", f"kiv://tale/location/town{i}")
    return m


def py_query(path, dot_path):
    with open(path, encoding="utf-8") as f:
        node = yaml.load(f, Loader=yaml.CLoader)
    for seg in dot_path.split("."):
        node = node[int(seg)] if isinstance(node, list) else node[seg]
    return json.dumps(node, separators=(",", ":"), ensure_ascii=False)


def py_whole(path):
    with open(path, encoding="utf-8") as f:
        return json.dumps(yaml.load(f, Loader=yaml.CLoader), separators=(",", ":"), ensure_ascii=False,
                          default=str)


def isolate(root):
    for name in ("home", "kiv", "tmp", "standin"):
        os.makedirs(os.path.join(root, name), exist_ok=True)
    os.environ.update(HOME=os.path.join(root, "home"), KIV_DIR=os.path.join(root, "kiv"),
                      TMPDIR=os.path.join(root, "tmp"), KIVVESK_CLI=str(VESK),
                      KIVVESK_STANDIN_HOME=os.path.join(root, "standin"))
    for name in ("KIV_INIT_BASE_DIR", "KIV_VESK_URL_BASE", "KIV_WORKSPACE_ID", "KIVVESK_STANDIN_SCRIPT",
                 "KIVVESK_STANDIN_LOG"):
        os.environ.pop(name, None)


def working_tree(root):
    base = os.path.join(root, "wt")
    repo = os.path.join(base, "tale")
    os.makedirs(os.path.join(repo, "character"))
    with open(os.path.join(repo, "repository.yaml"), "w") as f:
        f.write("id: [unparsable\n")  # no default branch: the working file is read
    path = os.path.join(repo, "character", "piper.yaml")
    with open(path, "w", encoding="utf-8") as f:
        f.write(native.manifest_to_yaml(manifest_json()))
    assert native.resolve_query(URI, base, QUERY) == py_query(path, QUERY)
    compare("resolve_query, working tree", lambda: native.resolve_query(URI, base, QUERY),
            lambda: py_query(path, QUERY), 5_000)
    compare("resolve #fragment, working tree", lambda: native.resolve(URI + "#" + QUERY, base),
            lambda: py_query(path, QUERY), 5_000)
    compare("resolve whole manifest, working tree", lambda: native.resolve(URI, base),
            lambda: py_whole(path), 5_000)


def at_branch(root):
    base = os.path.join(root, "vc")
    os.makedirs(base)
    with open(os.path.join(base, "provider.toml"), "w") as f:
        f.write('provider_type = "local"\n')
    native.repo_init(base, "tale")
    native.repo_create_entity(base, "tale", "character", "piper", "Piper", "bench")
    native.repo_write_manifest(base, "tale", manifest_json())
    native.repo_commit_manifest(base, "tale", "character", "piper", "fill", "bench", "[]")
    repo = os.path.join(base, "tale")
    out = os.path.join(root, "tmp", "bench-out.yaml")

    def run_tool():
        # What a user would run: the branch head, then the file at it.
        hist = subprocess.run([str(VESK), "history", "1", "--branch", "main", "--non-interactive"], cwd=repo,
                              capture_output=True, text=True, check=True).stdout
        head = next(l.split(":", 1)[1].strip() for l in hist.splitlines() if l.startswith("Signature"))
        subprocess.run([str(VESK), "file", "write", "--path", "character/piper.yaml", "--revision", head,
                        "--output", out, "--non-interactive"], cwd=repo, check=True)

    def py_branch():
        run_tool()
        result = py_query(out, QUERY)
        os.remove(out)
        return result

    ours = lambda: native.resolve_with_options(URI, base, branch="main", path=QUERY)  # noqa: E731
    assert ours() == py_branch()
    # Each tool run starts a process: best single calls, so a slow start does not blur the figures.
    compare("resolve at branch (stand-in tool)", ours, py_branch, 1, repeat=15)
    # Everything but the two tool runs is the work a working-tree resolution of the same manifest does.
    wt_base = os.path.join(root, "wt")
    t_resolve = best_time(ours, 1, repeat=15)
    t_local = best_time(lambda: native.resolve_query(URI, wt_base, QUERY), 1000) / 1000
    print(f"{'':<48} share of a branch resolution spent running the tool: {1 - t_local / t_resolve:.2%} "
          f"(in-process work {t_local * 1e3:.2f} of {t_resolve * 1e3:.0f} ms)")


def many_repositories(root):
    base = os.path.join(root, "many")
    for i in range(1000):
        d = os.path.join(base, f"repo{i:04}")
        os.makedirs(d)
        if i % 10:
            open(os.path.join(d, "repository.yaml"), "w").close()
    for i in range(100):
        open(os.path.join(base, f"file{i}"), "w").close()

    def py_list():
        names = [e.name for e in os.scandir(base)
                 if e.is_dir() and os.path.exists(os.path.join(e.path, "repository.yaml"))]
        return json.dumps(sorted(names), separators=(",", ":"))

    assert native.list_repositories(base) == py_list()
    compare("list_repositories, 1,000 directories", lambda: native.list_repositories(base), py_list, 50)


def main():
    with tempfile.TemporaryDirectory() as root:
        saved = dict(os.environ)
        try:
            isolate(root)
            working_tree(root)
            many_repositories(root)
            at_branch(root)
        finally:
            os.environ.clear()
            os.environ.update(saved)


if __name__ == "__main__":
    main()
