"""storage_config and ingest_media over S3: an S3-compatible server on loopback (moto), and a scripted
server for what moto does not do (failing answers, echoes of what was sent). Each configuration runs in a
child interpreter (the `storage` fixture)."""

import hashlib
import http.server
import json
import os
import threading
import uuid

import blake3
import boto3
import pytest

from conftest import free_port, threaded_ingest

INIT = "storage initialisation failed: "


def digest(data):
    return blake3.blake3(bytes(data)).hexdigest()


def failed(result):
    return result.get("error"), result.get("message")


def s3_env(endpoint, bucket, **more):
    return {"KIV_STORAGE_BACKEND": "s3", "KIV_S3_BUCKET": bucket, "AWS_ENDPOINT_URL": endpoint, **more}


DUMMY_CREDS = {"AWS_ACCESS_KEY_ID": "AKIDEXAMPLE", "AWS_SECRET_ACCESS_KEY": "kiv/test+secret=value"}


@pytest.fixture
def bucket(moto_endpoint):
    """A fresh bucket on the open server, and a boto3 client to look into it."""
    client = boto3.client("s3", endpoint_url=moto_endpoint, region_name="us-east-1",
                          aws_access_key_id="testing", aws_secret_access_key="testing")
    name = "media-" + uuid.uuid4().hex[:12]
    client.create_bucket(Bucket=name)
    return name, client


def objects(client, name):
    listed = client.list_objects_v2(Bucket=name).get("Contents", [])
    return {o["Key"]: client.get_object(Bucket=name, Key=o["Key"])["Body"].read() for o in listed}


class TestSettings:
    def test_s3_settings_and_endpoint_forms(self, storage, moto_endpoint):
        cases = [
            # blanks around a plain-HTTP endpoint are trimmed
            (s3_env(f"  {moto_endpoint}\t", "media"), {"backend": "s3", "base_dir": "", "bucket": "media"}),
            # an empty bucket variable is a bucket name
            (s3_env(moto_endpoint, ""), {"backend": "s3", "base_dir": "", "bucket": ""}),
        ]
        for env, want in cases:
            [cfg] = storage.values(env, "k.storage_config()")
            assert json.loads(cfg) == {**want, "assets_prefix": ".kiv-assets"}
            assert list(json.loads(cfg)) == ["backend", "base_dir", "assets_prefix", "bucket"]

    @pytest.mark.parametrize("endpoint, problem", [
        ("HTTP://127.0.0.1:9", "plain HTTP is allowed only for an endpoint that begins with \"http://\""),
        ("ftp://127.0.0.1:9", "the scheme must be http or https"),
        ("", None),
        ("not a url", None),
    ])
    def test_endpoints_the_client_refuses(self, storage, endpoint, problem):
        [r] = storage.run(s3_env(endpoint, "media"), "k.storage_config()")
        kind, message = failed(r)
        assert kind == "ValueError"
        assert message.startswith(INIT + f"object store error: invalid S3 endpoint '{endpoint}': ")
        if problem:
            assert message.endswith(problem)

    def test_endpoint_variables_and_credentials_settings(self, storage, moto_endpoint, bucket):
        name, client = bucket
        # the S3-specific variable wins over the general one, which points nowhere
        env = {**s3_env(f"http://127.0.0.1:{free_port()}", name), "AWS_ENDPOINT_URL_S3": moto_endpoint}
        assert storage.values(env, "k.ingest_media(b'routed', 'bin')") == ["blake3:" + digest(b"routed")]
        # half a key pair is refused; the value of the half that is set never shows
        [r] = storage.run(s3_env(moto_endpoint, name, AWS_SECRET_ACCESS_KEY="s3cr3t-value"), "k.storage_config()")
        assert failed(r) == ("ValueError", INIT + "object store error: AWS_SECRET_ACCESS_KEY is set but "
                                                  "AWS_ACCESS_KEY_ID is not")
        # user information in an endpoint is masked wherever the endpoint shows
        [r] = storage.run(s3_env("HTTPS://user:pa55word@[::1", name), "k.storage_config()")
        assert "pa55word" not in r["message"] and "***@" in r["message"]


class TestIngest:
    @pytest.mark.parametrize("creds", [{}, DUMMY_CREDS], ids=["unsigned", "signed"])
    def test_exact_key_and_bytes(self, storage, moto_endpoint, bucket, creds):
        name, client = bucket
        big = os.urandom(3 << 20)
        (storage.root / "big").write_bytes(big)
        got = storage.values(s3_env(moto_endpoint, name, **creds), "k.storage_config()",
                             "k.ingest_media(b'hello', 'png')", "k.ingest_media(open('big', 'rb').read(), 'glb')",
                             "k.ingest_media(b'', 'png')")
        assert json.loads(got[0])["bucket"] == name
        assert got[1:] == ["blake3:" + digest(d) for d in (b"hello", big, b"")]
        assert objects(client, name) == {f".kiv-assets/{digest(d)}.{f}": d
                                         for d, f in ((b"hello", "png"), (big, "glb"), (b"", "png"))}

    def test_present_object_is_not_written_again(self, storage, moto_endpoint, bucket):
        name, client = bucket
        key = f".kiv-assets/{digest(b'once')}.png"
        first, _, second = storage.values(
            s3_env(moto_endpoint, name, **DUMMY_CREDS),
            "k.ingest_media(b'once', 'png')",
            f"!import boto3; boto3.client('s3', endpoint_url={moto_endpoint!r}, region_name='us-east-1', "
            f"aws_access_key_id='t', aws_secret_access_key='t')"
            f".put_object(Bucket={name!r}, Key={key!r}, Body=b'other')",
            "k.ingest_media(b'once', 'png')")
        assert first == second == "blake3:" + digest(b"once")
        assert objects(client, name) == {key: b"other"}

    def test_unusual_formats_become_exactly_those_keys(self, storage, moto_endpoint, bucket):
        name, client = bucket
        formats = ["p n+g", "é/ü", "a%2Fb", "x?y#z", "~*()'!", "back\\slash", "", "png/"]
        storage.values(s3_env(moto_endpoint, name, **DUMMY_CREDS),
                       *[f"k.ingest_media(b'odd', {f!r})" for f in formats])
        assert sorted(objects(client, name)) == sorted(f".kiv-assets/{digest(b'odd')}.{f}" for f in formats)

    def test_format_that_would_leave_the_prefix_is_refused(self, storage, moto_endpoint, bucket):
        name, client = bucket
        [r] = storage.run(s3_env(moto_endpoint, name), "k.ingest_media(b'data', 'png/../../x')")
        assert failed(r) == ("ValueError", f"invalid storage path: cannot convert '.kiv-assets/{digest(b'data')}"
                                           ".png/../../x' to store path: the path segment '..' is not allowed")
        assert objects(client, name) == {}

    def test_missing_bucket(self, storage, moto_endpoint):
        missing = "no-such-bucket-" + uuid.uuid4().hex[:8]
        [r] = storage.run(s3_env(moto_endpoint, missing), "k.ingest_media(b'x', 'png')")
        kind, message = failed(r)
        assert kind == "ValueError"
        assert message.startswith("object store error: PUT http://127.0.0.1:")
        assert message.endswith(f"/.kiv-assets/{digest(b'x')}.png failed: status 404 Not Found "
                                "(NoSuchBucket: The specified bucket does not exist)")

    def test_sixteen_threads_and_a_forked_child(self, storage, moto_endpoint, bucket):
        name, client = bucket
        payloads = [os.urandom(n) for n in (1, 1000, 65536, 2 << 20)] + [b"same"] * 12
        storage.stage_payloads(payloads)
        got = storage.values(s3_env(moto_endpoint, name, **DUMMY_CREDS), threaded_ingest(16, "bin"), "hashes",
                             "!pid = os.fork()\n"
                             "if pid == 0:\n"
                             "    os._exit(0 if k.ingest_media(b'child', 'bin').startswith('blake3:') else 1)\n"
                             "status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])",
                             "status", "k.ingest_media(b'parent after fork', 'bin')")
        assert got[1] == ["blake3:" + digest(p) for p in payloads]
        assert got[3] == 0
        want = {f".kiv-assets/{digest(p)}.bin": p for p in payloads + [b"child", b"parent after fork"]}
        assert objects(client, name) == want


class TestCredentials:
    """Against a server that checks every signature."""

    def test_signed_requests_with_keys_or_a_session_token(self, storage, moto_auth):
        a = moto_auth
        client = boto3.client("s3", endpoint_url=a["endpoint"], **a["session"])
        for creds, data in ((a["creds"], b"with keys"), (a["temp"], b"with a token")):
            big = os.urandom(2 << 20) + data
            (storage.root / "big").write_bytes(big)
            got = storage.values(s3_env(a["endpoint"], a["bucket"], **creds),
                                 f"k.ingest_media({data!r}, 'p n+g/é')",
                                 "k.ingest_media(open('big', 'rb').read(), 'bin')",
                                 f"k.ingest_media({data!r}, 'p n+g/é')")
            assert got == ["blake3:" + digest(data), "blake3:" + digest(big), "blake3:" + digest(data)]
            for d, f in ((data, "p n+g/é"), (big, "bin")):
                assert client.get_object(Bucket=a["bucket"], Key=f".kiv-assets/{digest(d)}.{f}")["Body"].read() == d

    @pytest.mark.parametrize("which", ["secret", "token"])
    def test_wrong_credentials_fail_without_showing_them(self, storage, moto_auth, which):
        a = moto_auth
        creds = dict(a["creds"]) if which == "secret" else dict(a["temp"])
        wrong = "WrongSecret" + uuid.uuid4().hex
        creds["AWS_SECRET_ACCESS_KEY" if which == "secret" else "AWS_SESSION_TOKEN"] = wrong
        [r] = storage.run(s3_env(a["endpoint"], a["bucket"], **creds), "k.ingest_media(b'denied', 'png')")
        kind, message = failed(r)
        assert kind == "ValueError"
        assert message.startswith("object store error: HEAD ") and " failed: status 40" in message
        for value in creds.values():
            if value != creds["AWS_ACCESS_KEY_ID"]:
                assert value not in message


class ScriptedS3(http.server.ThreadingHTTPServer):
    """Answers each method from a script of (status, body, wait) entries, the last one repeating, and
    records every request: method, path, headers, body, and the client's port (its connection). `wait` is
    seconds to wait before answering, or an event to wait for."""

    daemon_threads = True

    def __init__(self, script):
        self.script = {m: list(steps) for m, steps in script.items()}
        self.requests = []
        self.waited = []  # for each answer held until an event: whether the event came
        self.on_get = None
        super().__init__(("127.0.0.1", 0), ScriptedHandler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def endpoint(self):
        return f"http://127.0.0.1:{self.server_address[1]}"

    def methods(self):
        return [r["method"] for r in self.requests]


class ScriptedHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        srv = self.server
        srv.requests.append({"method": self.command, "path": self.path, "headers": dict(self.headers),
                             "body": body, "port": self.client_address[1]})
        if self.command == "GET" and srv.on_get:
            srv.on_get()
        steps = srv.script.get(self.command, [(405, b"", 0)])
        status, payload, wait = steps.pop(0) if len(steps) > 1 else steps[0]
        if isinstance(wait, threading.Event):
            srv.waited.append(wait.wait(10))
        elif wait:
            threading.Event().wait(wait)
        self.send_response(status)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    do_HEAD = do_PUT = do_GET = answer

    def log_message(self, *args):
        pass


@pytest.fixture
def scripted():
    servers = []

    def make(**script):
        s = ScriptedS3(script)
        servers.append(s)
        return s

    yield make
    for s in servers:
        s.shutdown()
        s.server_close()


def error_xml(code, message):
    return f"<?xml version=\"1.0\"?><Error><Code>{code}</Code><Message>{message}</Message></Error>".encode()


class TestWire:
    def test_signed_request_shape_and_one_connection(self, storage, scripted):
        srv = scripted(HEAD=[(404, b"", 0)], PUT=[(200, b"", 0)])
        creds = {**DUMMY_CREDS, "AWS_SESSION_TOKEN": "session-token-value", "AWS_REGION": "eu-west-3"}
        storage.values(s3_env(srv.endpoint, "media", **creds), "k.ingest_media(b'payload', 'png')")
        head, put = srv.requests
        path = f"/media/.kiv-assets/{digest(b'payload')}.png"
        assert (head["method"], head["path"], put["method"], put["path"]) == ("HEAD", path, "PUT", path)
        assert put["body"] == b"payload"
        assert put["headers"]["Content-Type"] == "application/octet-stream"
        assert head["headers"]["x-amz-content-sha256"] == hashlib.sha256(b"").hexdigest()
        assert put["headers"]["x-amz-content-sha256"] == hashlib.sha256(b"payload").hexdigest()
        for r in (head, put):
            auth = r["headers"]["Authorization"]
            assert auth.startswith("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/")
            assert "/eu-west-3/s3/aws4_request" in auth
            assert "x-amz-content-sha256" in auth and "x-amz-security-token" in auth
            assert r["headers"]["x-amz-security-token"] == "session-token-value"
        assert head["port"] == put["port"]  # the connection was kept for the PUT

    def test_without_credentials_requests_are_unsigned_and_nothing_else_is_asked(self, storage, scripted):
        srv = scripted(HEAD=[(404, b"", 0)], PUT=[(200, b"", 0)], GET=[(404, b"", 0)])
        # every place a credentials chain might look points at this server
        env = s3_env(srv.endpoint, "media", AWS_EC2_METADATA_SERVICE_ENDPOINT=srv.endpoint,
                     AWS_CONTAINER_CREDENTIALS_FULL_URI=srv.endpoint + "/creds", AWS_PROFILE="none")
        storage.values(env, "k.ingest_media(b'anonymous', 'png')")
        assert srv.methods() == ["HEAD", "PUT"]
        assert all("Authorization" not in r["headers"] for r in srv.requests)

    def test_proxy_variables_do_not_divert_loopback_requests(self, storage, scripted):
        srv = scripted(HEAD=[(404, b"", 0)], PUT=[(200, b"", 0)])
        dead = f"http://127.0.0.1:{free_port()}"
        env = s3_env(srv.endpoint, "media", http_proxy=dead, HTTP_PROXY=dead, https_proxy=dead, ALL_PROXY=dead)
        assert storage.values(env, "k.ingest_media(b'direct', 'png')") == ["blake3:" + digest(b"direct")]
        assert srv.methods() == ["HEAD", "PUT"]

    @pytest.mark.parametrize("head, put, ok, methods, ending", [
        ([(503, b"", 0), (503, b"", 0), (404, b"", 0)], [(200, b"", 0)], True, ["HEAD"] * 3 + ["PUT"], None),
        ([(429, b"", 0), (404, b"", 0)], [(502, b"", 0), (200, b"", 0)], True, ["HEAD", "HEAD", "PUT", "PUT"], None),
        ([(400, b"", 0)], [(200, b"", 0)], False, ["HEAD"], " failed: status 400 Bad Request"),
        ([(403, b"", 0)], [(200, b"", 0)], False, ["HEAD"], " failed: status 403 Forbidden"),
        ([(404, b"", 0)], [(500, error_xml("InternalError", "try again"), 0)], False, ["HEAD"] + ["PUT"] * 4,
         " failed after 4 attempts: status 500 Internal Server Error (InternalError: try again)"),
        ([(404, b"", 0)], [(409, error_xml("OperationAborted", "busy"), 0)], False, ["HEAD", "PUT"],
         " failed: status 409 Conflict (OperationAborted: busy)"),
    ], ids=["503-twice", "429-and-502", "400-final", "403-final", "500-exhausted", "409-final"])
    def test_which_answers_are_retried(self, storage, scripted, head, put, ok, methods, ending):
        srv = scripted(HEAD=head, PUT=put)
        [r] = storage.run(s3_env(srv.endpoint, "media", **DUMMY_CREDS), "k.ingest_media(b'retry', 'png')")
        assert srv.methods() == methods
        if ok:
            assert r == {"ok": "blake3:" + digest(b"retry")}
        else:
            kind, message = failed(r)
            method = methods[-1]
            assert kind == "ValueError"
            assert message == (f"object store error: {method} {srv.endpoint}/media/.kiv-assets/"
                               f"{digest(b'retry')}.png{ending}")

    def test_answers_that_echo_secrets_never_show_them(self, storage, scripted):
        secret, token = DUMMY_CREDS["AWS_SECRET_ACCESS_KEY"], "TOKEN" + uuid.uuid4().hex
        echo = error_xml("SignatureDoesNotMatch", f"computed with {secret} and {token}")
        srv = scripted(HEAD=[(404, b"", 0)], PUT=[(403, echo, 0)])
        [r] = storage.run(s3_env(srv.endpoint, "media", **DUMMY_CREDS, AWS_SESSION_TOKEN=token),
                          "k.ingest_media(b'x', 'png')")
        kind, message = failed(r)
        assert kind == "ValueError" and "(SignatureDoesNotMatch: computed with *** and ***)" in message
        assert secret not in message and token not in message

    def test_server_that_is_down_fails_within_the_retry_bound(self, storage):
        endpoint = f"http://127.0.0.1:{free_port()}"
        [r] = storage.run(s3_env(endpoint, "media", **DUMMY_CREDS), "k.ingest_media(b'x', 'png')", timeout=60)
        kind, message = failed(r)
        assert kind == "ValueError"
        assert message.startswith(f"object store error: HEAD {endpoint}/media/.kiv-assets/{digest(b'x')}.png "
                                  "failed after 4 attempts: Couldn't connect to server")
        assert DUMMY_CREDS["AWS_SECRET_ACCESS_KEY"] not in message

    def test_other_threads_run_while_a_request_waits(self, storage, scripted):
        # The look-up is answered only once another thread of the calling process has made a request of
        # its own, which it can do only while ingest_media has the interpreter lock released.
        poked = threading.Event()
        srv = scripted(HEAD=[(404, b"", poked)], PUT=[(200, b"", 0)], GET=[(200, b"", 0)])
        srv.on_get = poked.set
        storage.values(s3_env(srv.endpoint, "media"),
                       "!import threading, time, urllib.request\n"
                       "def poke():\n"
                       "    time.sleep(0.2)\n"
                       f"    urllib.request.urlopen({srv.endpoint + '/poke'!r}).read()\n"
                       "t = threading.Thread(target=poke); t.start()\n"
                       "k.ingest_media(b'slow', 'png'); t.join()")
        assert srv.waited == [True]
