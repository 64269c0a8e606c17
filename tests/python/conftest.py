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


@pytest.fixture
def vesk_env(tmp_path, monkeypatch):
    env = VeskEnv(tmp_path)
    for name in ("KIVVESK_STANDIN_SCRIPT", "KIV_DEBUG", "USERPROFILE"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    monkeypatch.setenv("KIV_DIR", str(tmp_path / "kiv"))
    monkeypatch.setenv("TMPDIR", str(env.tmp))
    monkeypatch.setenv("KIVVESK_CLI", str(STANDIN_VESK))
    monkeypatch.setenv("KIVVESK_STANDIN_HOME", str(tmp_path / "standin"))
    monkeypatch.setenv("KIVVESK_STANDIN_LOG", str(env.log))
    monkeypatch.setenv("KIV_VESK_URL_BASE", env.url_base)
    monkeypatch.setenv("KIV_WORKSPACE_ID", env.workspace)
    monkeypatch.setenv("KIV_INIT_BASE_DIR", str(tmp_path / "init"))
    monkeypatch.chdir(env.cwd)
    return env
