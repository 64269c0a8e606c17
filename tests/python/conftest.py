import importlib
import json
import pathlib

import pytest

STANDIN_VESK = pathlib.Path(__file__).resolve().parents[2] / "tools" / "vesk" / "vesk"


@pytest.fixture(scope="session")
def native():
    return importlib.import_module("kiv_sdk._native")


class VeskEnv:
    """A test's own HOME, KIV_DIR, TMPDIR, working directory and Vesk settings, with the stand-in tool as
    KIVVESK_CLI recording every command line it is given."""

    url_base = "vesk://127.0.0.1:41337"
    workspace = "test-workspace"

    def __init__(self, root):
        self.root = root
        self.base = root / "base"
        self.tmp = root / "tmp"
        self.cwd = root / "cwd"
        self.log = root / "vesk-commands.log"
        for d in (self.base, self.tmp, self.cwd, root / "home", root / "kiv", root / "init"):
            d.mkdir()

    def url(self, name):
        return f"{self.url_base}/{name}"

    def commands(self):
        """The command lines run since the last call, as (argv, working directory) pairs; clears the log."""
        if not self.log.exists():
            return []
        lines = self.log.read_text(encoding="utf-8").splitlines()
        self.log.unlink()
        return [(entry["argv"], entry["cwd"]) for entry in map(json.loads, lines)]


def enter_vesk_env(mp, root):
    """Points the process at `root`'s own folders and the stand-in tool through the MonkeyPatch `mp`."""
    env = VeskEnv(root)
    for name in ("KIVVESK_STANDIN_SCRIPT", "KIV_DEBUG", "USERPROFILE"):
        mp.delenv(name, raising=False)
    mp.setenv("HOME", str(root / "home"))
    mp.setenv("KIV_DIR", str(root / "kiv"))
    mp.setenv("TMPDIR", str(env.tmp))
    mp.setenv("KIVVESK_CLI", str(STANDIN_VESK))
    mp.setenv("KIVVESK_STANDIN_HOME", str(root / "standin"))
    mp.setenv("KIVVESK_STANDIN_LOG", str(env.log))
    mp.setenv("KIV_VESK_URL_BASE", env.url_base)
    mp.setenv("KIV_WORKSPACE_ID", env.workspace)
    mp.setenv("KIV_INIT_BASE_DIR", str(root / "init"))
    mp.chdir(env.cwd)
    return env


@pytest.fixture
def vesk_env(tmp_path, monkeypatch):
    return enter_vesk_env(monkeypatch, tmp_path)
