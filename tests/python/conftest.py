import importlib
import json
import os
import pathlib
import socket
import subprocess
import sys
import time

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


# --- Media store -------------------------------------------------------------------------------------------
# The storage engine and its runtime are made once per process, so every storage configuration runs in a
# child interpreter of its own, with HOME, TMPDIR and KIV_DIR in the test's temporary folder and no AWS_,
# KIV_ or proxy variable inherited from the caller.


_STORAGE_CHILD = r"""
import json, os, sys
from kiv_sdk import _native as k
ns = {"k": k, "os": os}
results = []
for src in json.loads(sys.argv[1]):
    try:
        if src.startswith("!"):
            exec(src[1:], ns)
            results.append({"ok": None})
        else:
            results.append({"ok": eval(src, ns)})
    except BaseException as e:
        results.append({"error": type(e).__name__, "message": str(e), "is_exception": isinstance(e, Exception)})
print(json.dumps(results))
"""

_INHERITED_PREFIXES = ("KIV", "AWS_")
_PROXY_VARIABLES = {"http_proxy", "https_proxy", "all_proxy", "no_proxy"}


def clean_env(**overrides):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(_INHERITED_PREFIXES) and k.lower() not in _PROXY_VARIABLES}
    # The child imports the same kiv_sdk as this process, wherever it runs.
    import kiv_sdk
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(kiv_sdk.__file__)))
    inherited = [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    env["PYTHONPATH"] = os.pathsep.join([package_root] + inherited)
    for k, v in overrides.items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return env


class StorageChild:
    """Runs module calls in a fresh interpreter. Each source is an expression whose value is recorded, or a
    statement prefixed with "!"; every failure is recorded as its type name and message."""

    def __init__(self, tmp_path):
        self.root = tmp_path
        self.home = tmp_path / "home"
        self.kiv_dir = tmp_path / "kiv"
        for d in (self.home, tmp_path / "tmp"):
            d.mkdir(exist_ok=True)
        self.defaults = {"HOME": str(self.home), "TMPDIR": str(tmp_path / "tmp"), "KIV_DIR": str(self.kiv_dir)}

    def run(self, env, *sources, cwd=None, timeout=120):
        full = clean_env(**{**self.defaults, **env})
        proc = subprocess.run([sys.executable, "-c", _STORAGE_CHILD, json.dumps(list(sources))], env=full,
                              cwd=cwd or self.root, capture_output=True, text=True, timeout=timeout)
        assert proc.returncode == 0, proc.stderr
        return json.loads(proc.stdout.splitlines()[-1])

    def values(self, env, *sources, **kw):
        """The values of calls that must all succeed."""
        results = self.run(env, *sources, **kw)
        for r in results:
            assert "ok" in r, r
        return [r["ok"] for r in results]


    def stage_payloads(self, payloads):
        """Writes each payload to a file p<i> in the child's working directory."""
        for i, p in enumerate(payloads):
            (self.root / f"p{i}").write_bytes(p)


def threaded_ingest(count, fmt):
    """Child statements: `count` threads, released together, each ingest the payload p<i>; the hashes end in
    the list `hashes`, in payload order."""
    return ("!import threading\n"
            "out = {}\n"
            f"go = threading.Barrier({count})\n"
            "def work(i):\n"
            "    data = open(f'p{i}', 'rb').read()\n"
            "    go.wait()\n"
            f"    out[i] = k.ingest_media(data, {fmt!r})\n"
            f"ts = [threading.Thread(target=work, args=(i,)) for i in range({count})]\n"
            "[t.start() for t in ts]; [t.join() for t in ts]\n"
            f"hashes = [out[i] for i in range({count})]")


@pytest.fixture
def storage(tmp_path):
    return StorageChild(tmp_path)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"server exited with {proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError("server did not start")


def _start_moto(env):
    port = free_port()
    proc = subprocess.Popen([sys.executable, "-m", "moto.server", "-H", "127.0.0.1", "-p", str(port)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=clean_env(**env))
    try:
        wait_for_port(port, proc)
    except BaseException:
        proc.kill()
        proc.wait()
        raise
    return proc, f"http://127.0.0.1:{port}"


def _stop(proc):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


@pytest.fixture(scope="session")
def moto_endpoint():
    """An S3-compatible server on loopback that accepts any request, signed or not."""
    proc, endpoint = _start_moto({})
    yield endpoint
    _stop(proc)


@pytest.fixture(scope="session")
def moto_auth():
    """An S3-compatible server that checks signatures: a user with full access and its key pair, a bucket,
    and temporary credentials with a session token. The first three requests (setting up the user) go
    unchecked."""
    import boto3

    proc, endpoint = _start_moto({"INITIAL_NO_AUTH_ACTION_COUNT": "3"})
    try:
        policy = json.dumps({"Version": "2012-10-17",
                             "Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}]})
        iam = boto3.client("iam", endpoint_url=endpoint, region_name="us-east-1",
                           aws_access_key_id="setup", aws_secret_access_key="setup")
        iam.create_user(UserName="kiv")
        iam.put_user_policy(UserName="kiv", PolicyName="all", PolicyDocument=policy)
        key = iam.create_access_key(UserName="kiv")["AccessKey"]
        creds = {"AWS_ACCESS_KEY_ID": key["AccessKeyId"], "AWS_SECRET_ACCESS_KEY": key["SecretAccessKey"]}
        session = {"aws_access_key_id": key["AccessKeyId"], "aws_secret_access_key": key["SecretAccessKey"],
                   "region_name": "us-east-1"}
        boto3.client("s3", endpoint_url=endpoint, **session).create_bucket(Bucket="signed")
        trust = json.dumps({"Version": "2012-10-17", "Statement": [
            {"Effect": "Allow", "Principal": {"AWS": "*"}, "Action": "sts:AssumeRole"}]})
        user_iam = boto3.client("iam", endpoint_url=endpoint, **session)
        user_iam.create_role(RoleName="kiv", AssumeRolePolicyDocument=trust)
        user_iam.put_role_policy(RoleName="kiv", PolicyName="all", PolicyDocument=policy)
        temp = boto3.client("sts", endpoint_url=endpoint, **session).assume_role(
            RoleArn="arn:aws:iam::123456789012:role/kiv", RoleSessionName="kiv-tests")["Credentials"]
        yield {"endpoint": endpoint, "bucket": "signed", "creds": creds, "session": session,
               "temp": {"AWS_ACCESS_KEY_ID": temp["AccessKeyId"], "AWS_SECRET_ACCESS_KEY": temp["SecretAccessKey"],
                        "AWS_SESSION_TOKEN": temp["SessionToken"]}}
    finally:
        _stop(proc)
