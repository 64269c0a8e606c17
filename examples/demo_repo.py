"""A repository under version control: initialise it, create a character, edit and commit it, read it as it
was, list its history and revert the edit. Version control runs through the stand-in Vesk tool of tools/vesk,
in a temporary directory that is removed at the end."""
import contextlib
import json
import os
import tempfile

from kiv_sdk import _native as kiv

from demo_output import block, heading, show

STANDIN_VESK = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tools", "vesk", "vesk")


@contextlib.contextmanager
def standin_vesk(workdir):
    """Points the Vesk settings at the stand-in tool and at `workdir` for as long as the block runs: the
    stand-in keeps its registry under KIVVESK_STANDIN_HOME (else in ~/.vesk-standin) and the SDK its
    temporary files under TMPDIR."""
    settings = {
        "KIVVESK_CLI": os.path.normpath(STANDIN_VESK),
        "KIVVESK_STANDIN_HOME": os.path.join(workdir, "standin"),
        "KIV_VESK_URL_BASE": "vesk://127.0.0.1:41337",
        "KIV_WORKSPACE_ID": "demo",
        "TMPDIR": workdir,
    }
    saved = {name: os.environ.get(name) for name in settings}
    os.environ.update(settings)
    try:
        yield
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


def main():
    heading("a repository under version control")
    with tempfile.TemporaryDirectory() as workdir, standin_vesk(workdir):
        base = os.path.join(workdir, "worlds")
        show("initialised", kiv.repo_init(base, "tinvale"))

        created = json.loads(kiv.repo_create_entity(base, "tinvale", "character", "piper", "Piper", "ann"))
        first = created["commit_hash"]
        show("created piper", f"version {created['manifest']['version']} in revision {first[:12]}")

        # Edit the working copy, then commit it: the version goes up and the change is recorded.
        piper = kiv.repo_read_manifest(base, "tinvale", "character", "piper")
        piper = kiv.manifest_set_property(piper, "homeworld", "Tinvale")
        kiv.repo_write_manifest(base, "tinvale", piper)
        changes = json.dumps([json.loads(kiv.change_set("properties.homeworld", "Tinvale"))])
        committed = json.loads(kiv.repo_commit_manifest(base, "tinvale", "character", "piper",
                                                        "Give Piper a homeworld", "ann", changes))
        manifest_hash = committed["commit"]["manifest_hash"]
        show("committed", f"version {committed['version']}, manifest hash {manifest_hash[:19]}...")
        # The commit record's id is not a revision; the revision comes from the head.
        edit = kiv.repo_head_hash(base, "tinvale")
        show("head revision after the commit", edit[:12])

        then = json.loads(kiv.repo_read_manifest_at_ref(base, "tinvale", "character", "piper", first))
        show("piper at the first revision",
             f"version {then['version']}, properties {json.dumps(then['properties'])}")

        history = json.loads(kiv.repo_history(base, "tinvale", "character", "piper", 10))
        block("history, newest first (revision, author, message)",
              [f"{entry['id'][:12]}  {entry['author']:<9} {entry['message']}" for entry in history])

        reverted = kiv.repo_revert_commit(base, "tinvale", edit, "ann")
        now = json.loads(kiv.repo_read_manifest(base, "tinvale", "character", "piper"))
        show("reverted the edit in revision", reverted[:12])
        show("piper now", f"version {now['version']}, properties {json.dumps(now['properties'])}")
        show("entity types", kiv.entity_type_list(base, "tinvale"))
        show("branches", kiv.repo_list_branches(base, "tinvale"))


if __name__ == "__main__":
    main()
