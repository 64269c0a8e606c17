"""storage_config and ingest_media over the local store, as a Python caller uses them. The engine is made
once per process, so each configuration runs in a child interpreter (the `storage` fixture)."""

import json
import os

import blake3
import pytest

from conftest import threaded_ingest

INIT = "storage initialisation failed: "


def digest(data):
    return blake3.blake3(bytes(data)).hexdigest()


def config(backend, base_dir, bucket=""):
    return json.dumps({"backend": backend, "base_dir": base_dir, "assets_prefix": ".kiv-assets",
                       "bucket": bucket}, separators=(",", ":"))


def failed(result):
    return result.get("error"), result.get("message")


def listing(path):
    """Every file below `path`, relative, with its content."""
    out = {}
    for root, _, files in os.walk(path):
        for f in files:
            full = os.path.join(root, f)
            with open(full, "rb") as fh:
                out[os.path.relpath(full, path)] = fh.read()
    return out


class TestSettings:
    def test_local_engine_settings_directory_and_gitignore(self, storage):
        first, again = storage.values({}, "k.storage_config()",
                                      "!os.environ['KIV_DIR'] = '/elsewhere'\n"
                                      "os.environ['KIV_STORAGE_BACKEND'] = 's3'",
                                      "k.storage_config()")[::2]
        assert first == config("local", str(storage.kiv_dir))
        assert again == first  # read once per process
        assert (storage.kiv_dir / ".kiv-assets").is_dir()
        assert (storage.kiv_dir / ".gitignore").read_bytes() == b".kiv-assets/\n"

    @pytest.mark.parametrize("name, outcome", [
        ("LOCAL", "local"),
        ("Local", "local"),
        ("S3", "s3"),
        ("", "''"),
        ("Ftp", "'ftp'"),
        (" s3", "' s3'"),
        ("ÜBER", "'über'"),
    ])
    def test_backend_names_are_lower_cased_and_checked(self, storage, name, outcome):
        [result] = storage.run({"KIV_STORAGE_BACKEND": name, "KIV_S3_BUCKET": "media"}, "k.storage_config()")
        if outcome in ("local", "s3"):
            assert json.loads(result["ok"])["backend"] == outcome
        else:
            # The unknown name is itself an initialisation error, so the prefix shows twice.
            assert failed(result) == ("ValueError", INIT + INIT + f"unknown storage backend {outcome}; "
                                      "expected 'local' or 's3'")

    def test_first_failure_is_remembered_for_the_whole_process(self, storage):
        results = storage.run({"KIV_STORAGE_BACKEND": "s3"}, "k.storage_config()",
                              "!os.environ['KIV_S3_BUCKET'] = 'media'", "k.storage_config()",
                              "k.ingest_media(b'x', 'png')")
        want = ("ValueError", INIT + "required environment variable `KIV_S3_BUCKET` is not set")
        assert [failed(r) for r in results[::2]] == [want] * 2 and failed(results[3]) == want

    def test_unusable_base_directory_or_gitignore(self, storage):
        a_file = storage.root / "a-file"
        a_file.write_bytes(b"")
        [r] = storage.run({"KIV_DIR": str(a_file)}, "k.ingest_media(b'x', 'png')")
        assert failed(r) == ("ValueError",
                             INIT + f"I/O error: {a_file / '.kiv-assets'}: Not a directory (os error 20)")

        for content, text in [(b"\xff\xfe.kiv-assets/\n", "stream did not contain valid UTF-8"),
                              (None, "Is a directory (os error 21)")]:
            base = storage.root / f"base-{text[:6]}"
            base.mkdir()
            if content is None:
                (base / ".gitignore").mkdir()
            else:
                (base / ".gitignore").write_bytes(content)
            [r] = storage.run({"KIV_DIR": str(base)}, "k.storage_config()")
            assert failed(r) == ("ValueError", INIT + f"I/O error: {base / '.gitignore'}: " + text)
            assert (base / ".kiv-assets").is_dir()  # made before the failure, and kept
            if content is not None:
                assert (base / ".gitignore").read_bytes() == content


class TestBaseDirectory:
    """KIV_DIR, with only a leading "~/" expanded (HOME, else USERPROFILE), made absolute and canonical."""

    @pytest.mark.parametrize("kiv_dir, home, userprofile, want", [
        (None, "home", None, "home/.kiv"),
        (None, None, "profile", "profile/.kiv"),
        (None, None, None, "cwd/~/.kiv"),
        ("~", "home", None, "cwd/~"),
        ("~/media", "home", None, "home/media"),
        ("~/media", None, None, "cwd/~/media"),
        ("~x", "home", None, "cwd/~x"),
        ("rel/dir", "home", None, "cwd/rel/dir"),
        ("~/{root}/abs", "home", None, "abs"),
        ("link", "home", None, "real"),
        ("\udcff", "home", None, "home/.kiv"),  # not valid UTF-8: the default
    ])
    def test_base_directory(self, storage, kiv_dir, home, userprofile, want):
        root = storage.root
        for d in ("cwd", "home", "profile", "real"):
            (root / d).mkdir(exist_ok=True)
        (root / "cwd" / "link").symlink_to(root / "real")
        env = {"KIV_DIR": kiv_dir.format(root=root) if kiv_dir else None,
               "HOME": str(root / home) if home else None,
               "USERPROFILE": str(root / userprofile) if userprofile else None}
        [cfg] = storage.values(env, "k.storage_config()", cwd=root / "cwd")
        base = json.loads(cfg)["base_dir"]
        assert base == str(root / want)
        assert os.path.isdir(os.path.join(base, ".kiv-assets"))


class TestIngest:
    def test_stores_exact_bytes_under_digest_and_format(self, storage):
        big = os.urandom(3 << 20)  # large enough to be written beside the hashing
        cases = [("b''", b"", "png"), ("b'abc'", b"abc", "png"), ("bytearray(b'abc')", b"abc", "jpg"),
                 ("[0, 1, 255]", bytes([0, 1, 255]), "bin"), ("(7,) * 5", bytes([7] * 5), "raw"),
                 ("memoryview(b'view')[1:]", b"iew", "txt"), ("open('big', 'rb').read()", big, "glb"),
                 ("b'mesh'", b"mesh", "glb/lod0"), ("open('big', 'rb').read()[::-1]", big[::-1], "glb/lod1")]
        (storage.root / "big").write_bytes(big)
        hashes = storage.values({}, *[f"k.ingest_media({src}, {fmt!r})" for src, _, fmt in cases])
        assert hashes == ["blake3:" + digest(data) for _, data, _ in cases]
        assert listing(storage.kiv_dir / ".kiv-assets") == {
            os.path.join(*f"{digest(data)}.{fmt}".split("/")): data for _, data, fmt in cases}

    def test_existing_object_is_kept_and_nothing_else_is_left(self, storage):
        big = os.urandom(2 << 20)
        (storage.root / "big").write_bytes(big)
        small_path = storage.kiv_dir / ".kiv-assets" / f"{digest(b'original')}.png"
        big_path = storage.kiv_dir / ".kiv-assets" / f"{digest(big)}.bin"
        first, _, second, big_first, _, big_second = storage.values(
            {}, "k.ingest_media(b'original', 'png')", f"!open({str(small_path)!r}, 'wb').write(b'changed')",
            "k.ingest_media(b'original', 'png')",
            "k.ingest_media(open('big', 'rb').read(), 'bin')", f"!open({str(big_path)!r}, 'wb').write(b'x')",
            "k.ingest_media(open('big', 'rb').read(), 'bin')")
        assert first == second == "blake3:" + digest(b"original")
        assert big_first == big_second == "blake3:" + digest(big)
        # The look-up found them: neither was written again, and no temporary file stayed behind.
        assert listing(storage.kiv_dir / ".kiv-assets") == {small_path.name: b"changed", big_path.name: b"x"}

    def test_one_hash_two_formats_two_objects(self, storage):
        png, jpg = storage.values({}, "k.ingest_media(b'pixels', 'png')", "k.ingest_media(b'pixels', 'jpg')")
        assert png == jpg == "blake3:" + digest(b"pixels")
        assert sorted(listing(storage.kiv_dir / ".kiv-assets")) == [f"{digest(b'pixels')}.jpg",
                                                                     f"{digest(b'pixels')}.png"]

    @pytest.mark.parametrize("fmt, reason", [
        ("png/../../../../etc/passwd", "the path segment '..' is not allowed"),
        ("/../x", "the path segment '..' is not allowed"),
        ("png/./x", "the path segment '.' is not allowed"),
        ("png/.", "the path segment '.' is not allowed"),
        ("png\0.sh", "the path contains a NUL byte"),
        ("png/", "the file name is empty"),
    ])
    def test_format_that_would_leave_the_assets_directory_is_refused(self, storage, fmt, reason):
        big = b"B" * (2 << 20)
        (storage.root / "big").write_bytes(big)
        results = storage.run({}, f"k.ingest_media(b'data', {fmt!r})",
                              f"k.ingest_media(open('big', 'rb').read(), {fmt!r})")
        for data, r in zip((b"data", big), results):
            path = f"{storage.kiv_dir}/.kiv-assets/{digest(data)}.{fmt}"
            assert failed(r) == ("ValueError",
                                 f"invalid storage path: cannot convert '{path}' to store path: {reason}")
        assert listing(storage.root / "kiv") == {".gitignore": b".kiv-assets/\n"}
        assert not os.path.exists(storage.root / "etc")

    def test_unusual_but_harmless_formats_are_stored_as_given(self, storage):
        formats = ["", ".", "..\\..\\x", "../x", "p n g", "ü", "a//b"]
        hashes = storage.values({}, *[f"k.ingest_media(b'odd', {f!r})" for f in formats])
        assert set(hashes) == {"blake3:" + digest(b"odd")}
        d = digest(b"odd")
        assert sorted(listing(storage.kiv_dir / ".kiv-assets")) == sorted(
            [f"{d}.", f"{d}..", f"{d}...\\..\\x", f"{d}.../x", f"{d}.p n g", f"{d}.ü", f"{d}.a/b"])

    def test_bad_arguments_store_nothing_and_a_str_creates_no_engine(self, storage):
        results = storage.run({}, "k.ingest_media('text', 'png')", "os.path.exists(os.environ['KIV_DIR'])",
                              "k.storage_config()", "k.ingest_media([1, 256], 'png')",
                              "!m = memoryview(b'gone'); m.release()", "k.ingest_media(m, 'png')",
                              "k.ingest_media(None, 'png')", "k.ingest_media(b'x', 5)", "k.ingest_media(b'x')")
        assert results[0]["error"] == "TypeError" and results[0]["message"].startswith("argument 'data': ")
        assert results[1] == {"ok": False}  # the str was refused before the engine was made
        assert "ok" in results[2]
        assert failed(results[3]) == ("OverflowError", "out of range integral type conversion attempted")
        assert failed(results[5]) == ("ValueError", "operation forbidden on released memoryview object")
        assert failed(results[6]) == ("TypeError",
                                      "argument 'data': 'NoneType' object cannot be converted to 'Sequence'")
        assert results[7]["error"] == "TypeError" and results[7]["message"].startswith("argument 'format': ")
        assert failed(results[8]) == ("TypeError", "ingest_media() missing 1 required positional argument: 'format'")
        assert listing(storage.kiv_dir / ".kiv-assets") == {}


class TestConcurrency:
    def test_sixteen_threads_ingest_at_once(self, storage):
        payloads = [os.urandom(n) for n in (1, 100, 4096, 65536, 1 << 20, 3 << 20)] + [b"shared"] * 10
        storage.stage_payloads(payloads)
        [got] = storage.values({}, threaded_ingest(16, "bin"), "hashes")[1:]
        assert got == ["blake3:" + digest(p) for p in payloads]
        assert listing(storage.kiv_dir / ".kiv-assets") == {f"{digest(p)}.bin": p for p in payloads}

    def test_interpreter_exits_cleanly_while_daemon_threads_ingest(self, storage):
        # At exit the interpreter ends each daemon thread that waits to retake its lock; those inside
        # ingest_media must unwind quietly. bytes and bytearray alternate (one read in place, one copied).
        start = ("!import threading\n"
                 "ran = [threading.Event() for _ in range(6)]\n"
                 "def work(i):\n"
                 "    data = os.urandom(1 << 18)\n"
                 "    n = 0\n"
                 "    while True:\n"
                 "        n += 1\n"
                 "        k.ingest_media(data if n % 2 else bytearray(data), 'bin')\n"
                 "        ran[i].set()\n"
                 "for i in range(6):\n"
                 "    threading.Thread(target=work, args=(i,), daemon=True).start()\n"
                 "[e.wait() for e in ran]")
        for _ in range(30):
            assert storage.values({}, start) == [None]

    def test_forked_children_ingest_after_the_parent_did(self, storage):
        results = storage.values({}, "k.ingest_media(b'parent', 'bin')",
                                 "!import multiprocessing\n"
                                 "pid = os.fork()\n"
                                 "if pid == 0:\n"
                                 "    ok = k.ingest_media(b'forked', 'bin') == k.content_hash_from_bytes(b'forked')\n"
                                 "    os._exit(0 if ok else 1)\n"
                                 "status = os.waitpid(pid, 0)[1]\n"
                                 "with multiprocessing.get_context('fork').Pool(2) as pool:\n"
                                 "    items = [(b'pool%d' % i, 'bin') for i in range(4)]\n"
                                 "    pooled = pool.starmap(k.ingest_media, items)",
                                 "os.waitstatus_to_exitcode(status)", "pooled",
                                 "k.ingest_media(b'parent again', 'bin')")
        assert results[2] == 0
        assert results[3] == ["blake3:" + digest(b"pool%d" % i) for i in range(4)]
        stored = listing(storage.kiv_dir / ".kiv-assets")
        for data in [b"parent", b"forked", b"parent again"] + [b"pool%d" % i for i in range(4)]:
            assert stored[f"{digest(data)}.bin"] == data

    def test_runtime_that_cannot_start_raises_internal_error_and_is_retried(self, storage):
        # Too little address space for a thread's stack: the runtime cannot start its workers.
        results = storage.run({}, "k.storage_config()",
                              "!import resource\n"
                              "soft, hard = resource.getrlimit(resource.RLIMIT_AS)\n"
                              "size = int(open('/proc/self/statm').read().split()[0]) * os.sysconf('SC_PAGE_SIZE')\n"
                              "resource.setrlimit(resource.RLIMIT_AS, (size + (4 << 20), hard))",
                              "k.ingest_media(b'x', 'png')",
                              "!resource.setrlimit(resource.RLIMIT_AS, (soft, hard))",
                              "k.ingest_media(b'x', 'png')")
        r = results[2]
        assert r["error"] == "InternalError" and not r["is_exception"]
        assert r["message"].startswith("the asynchronous runtime for kiv-sdk-py could not be created: Os { code: ")
        assert results[4] == {"ok": "blake3:" + digest(b"x")}
