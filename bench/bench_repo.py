"""Repository listing and manifest reading over 10,000 entities beside plain Python (os.scandir and PyYAML's C
loader), the cost of one Vesk tool run through the module beside subprocess.run of the same command, and the
cost per call of the writes that flush the file and its directory to disk.

The listing is measured on the file system of the working directory and again on a tmpfs (/dev/shm) when that
is another one: the system's own directory read takes most of a listing's time, and it differs between them.

`python bench/bench_repo.py writes` runs only the last part: run it against two builds (PYTHONPATH) to
compare them. Files go to BENCH_DIR when it is set (the disk decides what a flush costs)."""
import json
import os
import subprocess
import sys
import tempfile

import yaml

sys.path.insert(0, os.path.dirname(__file__))
from harness import best_time, compare  # noqa: E402

from kiv_sdk import _native as native  # noqa: E402

ENTITIES = 10_000
STANDIN_VESK = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tools",
                                             "vesk", "vesk"))


def py_list_entities(base, repository, entity_type):
    root = os.path.join(base, repository)
    if not os.path.exists(os.path.join(root, "repository.yaml")):
        raise ValueError(f"repository not found at '{root}'")
    with os.scandir(os.path.join(root, entity_type)) as it:
        names = [e.name[:-5] for e in it if e.name.endswith(".yaml") and e.name != ".yaml"]
    names.sort()
    return names


def py_read_manifest(base, repository, entity_type, entity_id):
    root = os.path.join(base, repository)
    if not os.path.exists(os.path.join(root, "repository.yaml")):
        raise ValueError(f"repository not found at '{root}'")
    with open(os.path.join(root, entity_type, entity_id + ".yaml"), encoding="utf-8") as f:
        return yaml.load(f, Loader=yaml.CSafeLoader)


def fill(base, repository):
    """Writes ENTITIES character manifests straight into the repository's character directory."""
    directory = os.path.join(base, repository, "character")
    os.makedirs(directory, exist_ok=True)
    m = native.manifest_new(repository, "character", "template", "Template")
    m = native.manifest_set_property(m, "traits", "[curious, brave, loyal]")
    m = native.manifest_set_property(m, "age", "12")
    m = native.manifest_add_reference(m, "home", f"kiv://{repository}/location/harbour")
    template = json.loads(m)
    for i in range(ENTITIES):
        entity_id = f"c{i:05d}"
        template.update(id=f"kiv://{repository}/character/{entity_id}", name=f"Character {i}")
        with open(os.path.join(directory, entity_id + ".yaml"), "w", encoding="utf-8") as f:
            f.write(native.manifest_to_yaml(json.dumps(template)))


def main(only_writes=False):
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as workdir:
        saved = dict(os.environ)
        os.environ.update({"KIVVESK_CLI": STANDIN_VESK, "KIVVESK_STANDIN_HOME": os.path.join(workdir, "standin"),
                           "KIV_VESK_URL_BASE": "vesk://127.0.0.1:41337", "KIV_WORKSPACE_ID": "bench",
                           "TMPDIR": workdir, "HOME": workdir})
        try:
            if only_writes:
                base = os.path.join(workdir, "worlds")
                native.repo_init(base, "bench")
                writes(base)
            else:
                run(workdir)
        finally:
            os.environ.clear()
            os.environ.update(saved)


def fs_type(path):
    """The type of the file system holding `path`, from the longest matching mount point ("?" if unknown)."""
    path = os.path.realpath(path)
    best, kind = "", "?"
    try:
        with open("/proc/self/mounts", encoding="utf-8") as f:
            for line in f:
                fields = line.split()
                mount = fields[1].replace("\\040", " ")
                inside = path == mount or path.startswith(mount.rstrip("/") + "/")
                if inside and len(mount) > len(best):
                    best, kind = mount, fields[2]
    except OSError:
        pass
    return kind


def listing(base, repository, read_back):
    ours = json.loads(native.repo_list_entities(base, repository, "character"))
    assert ours == py_list_entities(base, repository, "character") and len(ours) == ENTITIES
    compare(f"repo_list_entities ({ENTITIES:,} entities, {fs_type(base)})",
            lambda: native.repo_list_entities(base, repository, "character"),
            lambda: py_list_entities(base, repository, "character"), 20)
    if read_back:
        compare("  the same, JSON read back into a list",
                lambda: json.loads(native.repo_list_entities(base, repository, "character")),
                lambda: py_list_entities(base, repository, "character"), 20)
    return ours


def run(workdir):
    base = os.path.join(workdir, "worlds")
    native.repo_init(base, "bench")
    fill(base, "bench")

    ids = listing(base, "bench", read_back=True)
    shm = "/dev/shm"
    if os.path.isdir(shm) and fs_type(shm) == "tmpfs" and fs_type(workdir) != "tmpfs":
        with tempfile.TemporaryDirectory(dir=shm) as in_memory:
            memory_base = os.path.join(in_memory, "worlds")
            native.repo_init(memory_base, "in-memory")
            fill(memory_base, "in-memory")
            listing(memory_base, "in-memory", read_back=False)

    assert json.loads(native.repo_read_manifest(base, "bench", "character", ids[7])) == \
        py_read_manifest(base, "bench", "character", ids[7])

    def read_all_ours():
        for i in ids:
            native.repo_read_manifest(base, "bench", "character", i)

    def read_all_ours_loaded():
        for i in ids:
            json.loads(native.repo_read_manifest(base, "bench", "character", i))

    def read_all_python():
        for i in ids:
            py_read_manifest(base, "bench", "character", i)

    compare(f"repo_read_manifest (all {ENTITIES:,}, per round)", read_all_ours, read_all_python, 1, repeat=3)
    compare("  the same, JSON read back into a dict", read_all_ours_loaded, read_all_python, 1, repeat=3)

    # One tool run: the module builds its backend, opens the repository, starts the stand-in, waits and
    # reads its output; subprocess.run starts the same command with the same captured outputs.
    root = os.path.join(base, "bench")
    argv = [STANDIN_VESK, "history", "1", "--non-interactive"]
    expected = native.repo_head_hash(base, "bench")
    assert expected in subprocess.run(argv, cwd=root, stdin=subprocess.DEVNULL, capture_output=True).stdout.decode()
    runs = 20
    t_ours = best_time(lambda: native.repo_head_hash(base, "bench"), runs, repeat=3)
    t_python = best_time(lambda: subprocess.run(argv, cwd=root, stdin=subprocess.DEVNULL, capture_output=True,
                                                check=True), runs, repeat=3)
    print(f"{'one tool run (repo_head_hash)':<48} ours {t_ours / runs * 1e3:9.2f} ms   subprocess.run "
          f"{t_python / runs * 1e3:9.2f} ms   ratio {t_python / t_ours:6.2f}x")


def writes(base):
    """Microseconds per call of the writes that go through a temporary file, a flush, a rename and a flush of
    the directory: a manifest replaced, and a remote set under the remotes file's lock."""
    manifest = native.manifest_new("bench", "character", "writer", "Writer")
    native.repo_write_manifest(base, "bench", manifest)
    runs = 200
    for label, call in [("repo_write_manifest (replacing one manifest)",
                         lambda: native.repo_write_manifest(base, "bench", manifest)),
                        ("repo_add_remote (replacing one remote)",
                         lambda: native.repo_add_remote(base, "bench", "origin", "vesk://h/bench"))]:
        t = best_time(call, runs, repeat=5)
        print(f"{label:<48} {t / runs * 1e6:9.1f} us per call", flush=True)


if __name__ == "__main__":
    main(only_writes=sys.argv[1:] == ["writes"])
