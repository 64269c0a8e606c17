"""Resolving kiv:// URIs: a small repository under version control (the stand-in Vesk tool of tools/vesk),
then a URI resolved whole, with a fragment, at a branch and at an earlier commit."""
import json
import os
import tempfile

from kiv_sdk import _native as kiv

from demo_output import heading, show
from demo_repo import standin_vesk


def main():
    heading("resolving kiv:// URIs")
    with tempfile.TemporaryDirectory() as d, standin_vesk(d):
        base = os.path.join(d, "stories")
        kiv.repo_init(base, "tale")
        kiv.repo_create_entity(base, "tale", "character", "piper", "Piper", "demo")
        first = kiv.repo_head_hash(base, "tale")

        def commit(message, **props):
            m = kiv.repo_read_manifest(base, "tale", "character", "piper")
            for key, value in props.items():
                m = kiv.manifest_set_property(m, key, value)
            kiv.repo_write_manifest(base, "tale", m)
            kiv.repo_commit_manifest(base, "tale", "character", "piper", message, "demo", "[]")

        commit("Piper grows up", age="12", traits="[brave, curious]")
        kiv.repo_create_branch(base, "tale", "sequel")
        kiv.repo_switch_branch(base, "tale", "sequel")
        commit("Years later", age="30")
        kiv.repo_switch_branch(base, "tale", "main")

        uri = "kiv://tale/character/piper"
        # Resolution reads through version control only when the base directory holds a provider file.
        try:
            kiv.resolve(uri, base)
        except ValueError as e:
            show("without provider.toml", e)
        with open(os.path.join(base, "provider.toml"), "w", encoding="utf-8") as f:
            f.write('provider_type = "local"\n')
        show("wrote provider.toml", 'provider_type = "local"')

        show("repositories", kiv.list_repositories(base))
        whole = json.loads(kiv.resolve(uri, base))
        show("whole manifest at main", f"version {whole['version']}, properties {json.dumps(whole['properties'])}")
        show("fragment #properties.age", kiv.resolve(uri + "#properties.age", base))
        show("query properties.traits.0", kiv.resolve_query(uri, base, "properties.traits.0"))
        show("age at branch sequel", kiv.resolve_with_options(uri, base, branch="sequel", path="properties.age"))
        earlier = json.loads(kiv.resolve_with_options(uri, base, commit=first))
        show(f"at revision {first[:10]}",
             f"version {earlier['version']}, properties {json.dumps(earlier['properties'])}")
        try:
            kiv.resolve_query(uri, base, "properties.height")
        except ValueError as e:
            show("a path that is not there", e)


if __name__ == "__main__":
    main()
