"""ingest_media beside the Python a user would otherwise write, on the local store and over S3.

Local: the blake3 package, a look-up, then the file written the same way (a temporary file in the assets
directory, flushed to disk, renamed into place). S3: the blake3 package, then boto3's head_object and
put_object. Items of 64 KiB, 8 MiB and 256 MiB, every item new (so every call writes), from one thread
and from eight. moto is slow, so to show the clients' own cost both also run against a minimal loopback
server written here, which answers HEAD with 404 and PUT with 200 at once.

`python bench/bench_storage.py calls` measures only the cost per call of small local ingestions (each
flushes its file and the directory), for comparing two builds.

Targets: local ingestion at least 1.5x the Python version on large items; our S3 client at least 2x boto3 on
64 KiB items against the minimal server; 8 threads at least 3x one thread on 8 MiB local items (8 cores).
"""
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

KIB, MIB = 1 << 10, 1 << 20
HERE = os.path.abspath(__file__)


def label(size):
    return f"{size // MIB} MiB" if size >= MIB else f"{size // KIB} KiB"


def payloads(size, count):
    """`count` distinct items of `size` bytes (they differ in their first eight bytes)."""
    base = os.urandom(size)
    return [struct.pack(">Q", i) + base[8:] for i in range(count)]


def warm_memory(gib=6):
    """Touches memory once and frees it. On a virtual machine the host may back guest memory only when it is
    first touched, which would make whoever runs first pay for it."""
    block = bytearray(b"\x01") * (gib << 30)
    del block


def run_threads(fn, items, threads):
    """Wall time for `threads` threads to ingest `items` between them."""
    slices = [items[i::threads] for i in range(threads)]
    go = threading.Barrier(threads + 1)

    def work(mine):
        go.wait()
        for data in mine:
            fn(data)

    ts = [threading.Thread(target=work, args=(s,)) for s in slices]
    for t in ts:
        t.start()
    go.wait()
    start = time.perf_counter()
    for t in ts:
        t.join()
    return time.perf_counter() - start


def measure(name, ours, theirs, cases, reset, results):
    """Best-of rounds for each (size, count, threads, rounds), ours and theirs alternating."""
    for size, count, threads, rounds in cases:
        best = {"ours": float("inf"), "python": float("inf")}
        for _ in range(rounds):
            for who, fn in (("ours", ours), ("python", theirs)):
                items = payloads(size, count)
                reset()
                best[who] = min(best[who], run_threads(fn, items, threads))
                del items
        ratio = best["python"] / best["ours"]
        results[f"{name} {size} {threads}"] = (count / best["ours"], count / best["python"])
        print(f"{name:<14} {label(size):>7} x{count:<5} {threads} thread{'s' if threads > 1 else ' '}   "
              f"ours {count / best['ours']:>10,.1f}/s   python {count / best['python']:>10,.1f}/s   "
              f"ratio {ratio:5.2f}x",
              flush=True)


def speedups(name, results, sizes):
    for size in sizes:
        one, eight = results.get(f"{name} {size} 1"), results.get(f"{name} {size} 8")
        if one and eight:
            print(f"{name:<14} {label(size):>7} 8 threads / 1 thread:   ours {eight[0] / one[0]:4.2f}x   "
                  f"python {eight[1] / one[1]:4.2f}x", flush=True)
    return results


# --- Children: one storage configuration per process --------------------------------------------------------

def child_local_calls():
    """Microseconds per ingest_media call of small new items on the local store: each call writes a file,
    flushes it, renames it into place and flushes the directory, so this is the price of the flushes."""
    from kiv_sdk import _native as native

    native.storage_config()
    for size, count in ((1 * KIB, 400), (64 * KIB, 200)):
        best = float("inf")
        for _ in range(3):
            items = payloads(size, count)
            start = time.perf_counter()
            for data in items:
                native.ingest_media(data, "bin")
            best = min(best, time.perf_counter() - start)
            assets = os.path.join(os.environ["KIV_DIR"], ".kiv-assets")
            for name in os.listdir(assets):
                os.unlink(os.path.join(assets, name))
        print(f"local calls    {label(size):>7} x{count:<5} 1 thread    {best / count * 1e6:9.1f} us per call",
              flush=True)


def child_local():
    import blake3
    from kiv_sdk import _native as native

    base = os.environ["KIV_DIR"]
    assets = os.path.join(base, ".kiv-assets")
    native.storage_config()

    def ours(data):
        native.ingest_media(data, "bin")

    def theirs(data):
        digest = blake3.blake3(data).hexdigest()
        path = os.path.join(assets, digest + ".bin")
        if not os.path.exists(path):
            fd, tmp = tempfile.mkstemp(dir=assets, prefix=".py-")
            try:
                with os.fdopen(fd, "wb") as f:
                    f.write(data)
                    f.flush()
                    os.fsync(f.fileno())
                os.replace(tmp, path)
            except BaseException:
                os.unlink(tmp)
                raise
        return "blake3:" + digest

    data = os.urandom(1000)
    assert native.ingest_media(data, "bin") == theirs(data)
    warm_memory()

    def reset():
        for name in os.listdir(assets):
            os.unlink(os.path.join(assets, name))
        os.sync()

    results = {}
    measure("local", ours, theirs, [(64 * KIB, 2000, 1, 3), (64 * KIB, 2000, 8, 3), (8 * MIB, 64, 1, 3),
                                    (8 * MIB, 64, 8, 3), (256 * MIB, 2, 1, 3), (256 * MIB, 8, 8, 2)], reset, results)
    speedups("local", results, (64 * KIB, 8 * MIB, 256 * MIB))

    # What the device allows: the same 8 MiB files written and flushed, without any hashing.
    def raw(data):
        fd, tmp = tempfile.mkstemp(dir=assets, prefix=".raw-")
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())

    rates = []
    for threads in (1, 8):
        items = payloads(8 * MIB, 64)
        reset()
        rates.append(64 / run_threads(raw, items, threads))
    print(f"local            8 MiB raw write and flush, no hashing:   1 thread {rates[0]:,.1f}/s   "
          f"8 threads {rates[1]:,.1f}/s   ({rates[1] / rates[0]:.2f}x: the device's ceiling)", flush=True)
    reset()
    print("RESULTS " + json.dumps(results))


def child_s3(name, cases):
    import blake3
    import boto3
    from botocore.exceptions import ClientError
    from kiv_sdk import _native as native

    endpoint, bucket = os.environ["AWS_ENDPOINT_URL"], os.environ["KIV_S3_BUCKET"]
    client = boto3.client("s3", endpoint_url=endpoint)
    native.storage_config()

    def ours(data):
        native.ingest_media(data, "bin")

    def theirs(data):
        digest = blake3.blake3(data).hexdigest()
        key = f".kiv-assets/{digest}.bin"
        try:
            client.head_object(Bucket=bucket, Key=key)
        except ClientError as e:
            if e.response["Error"]["Code"] not in ("404", "NoSuchKey", "NotFound"):
                raise
            client.put_object(Bucket=bucket, Key=key, Body=data)
        return "blake3:" + digest

    results = {}
    measure(name, ours, theirs, cases, lambda: None, results)
    speedups(name, results, sorted({c[0] for c in cases}))
    print("RESULTS " + json.dumps(results))


# --- The minimal server ----------------------------------------------------------------------------------

def serve_minimal(port_file):
    """HEAD: 404, PUT: 200, nothing stored; keeps connections, answers "100 Continue" when asked."""
    listener = socket.create_server(("127.0.0.1", 0), backlog=256)
    with open(port_file, "w") as f:
        f.write(str(listener.getsockname()[1]))

    def handle(conn):
        buf = b""
        scratch = bytearray(1 << 20)
        with conn:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            while True:
                while b"\r\n\r\n" not in buf:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    buf += chunk
                head, buf = buf.split(b"\r\n\r\n", 1)
                lines = head.split(b"\r\n")
                method = lines[0].split(b" ", 1)[0]
                headers = {k.strip().lower(): v.strip() for k, _, v in (ln.partition(b":") for ln in lines[1:])}
                length = int(headers.get(b"content-length", b"0"))
                if headers.get(b"expect", b"").lower() == b"100-continue":
                    conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
                # The payload is read and dropped.
                left = length - min(length, len(buf))
                buf = buf[length:]
                while left:
                    n = conn.recv_into(scratch, min(left, len(scratch)))
                    if not n:
                        return
                    left -= n
                status = b"404 Not Found" if method == b"HEAD" else b"200 OK"
                conn.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Length: 0\r\n\r\n")

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


# --- The parent: servers and children ----------------------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError(f"nothing listens on {port}")


def child(kind, env):
    base = {k: v for k, v in os.environ.items() if not k.startswith(("KIV", "AWS_"))}
    proc = subprocess.Popen([sys.executable, HERE, kind], env={**base, **env}, stdout=subprocess.PIPE, text=True)
    results = {}
    for line in proc.stdout:
        if line.startswith("RESULTS "):
            results = json.loads(line[len("RESULTS "):])
        else:
            print(line, end="", flush=True)
    if proc.wait() != 0:
        raise SystemExit(f"{kind} benchmark failed")
    return results


def main():
    creds = {"AWS_ACCESS_KEY_ID": "bench", "AWS_SECRET_ACCESS_KEY": "bench-secret", "AWS_REGION": "us-east-1"}
    outputs = []
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as tmp:
        child("local-calls", {"KIV_DIR": tmp})
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as tmp:
        outputs.append(child("local", {"KIV_DIR": tmp}))

    with tempfile.TemporaryDirectory() as tmp:
        port_file = os.path.join(tmp, "port")
        server = subprocess.Popen([sys.executable, HERE, "serve", port_file])
        try:
            while not os.path.exists(port_file) or not open(port_file).read():
                time.sleep(0.05)
            endpoint = "http://127.0.0.1:" + open(port_file).read()
            outputs.append(child("s3-minimal", {**creds, "KIV_STORAGE_BACKEND": "s3", "KIV_S3_BUCKET": "bench",
                                                "AWS_ENDPOINT_URL": endpoint}))
        finally:
            server.kill()
            server.wait()

    port = free_port()
    moto = subprocess.Popen([sys.executable, "-m", "moto.server", "-H", "127.0.0.1", "-p", str(port)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_port(port)
        endpoint = f"http://127.0.0.1:{port}"
        import boto3
        boto3.client("s3", endpoint_url=endpoint, region_name="us-east-1", aws_access_key_id="bench",
                     aws_secret_access_key="bench-secret").create_bucket(Bucket="bench")
        outputs.append(child("s3-moto", {**creds, "KIV_STORAGE_BACKEND": "s3", "KIV_S3_BUCKET": "bench",
                                         "AWS_ENDPOINT_URL": endpoint}))
    finally:
        moto.terminate()
        moto.wait()

    results = {k: v for part in outputs for k, v in part.items()}

    def ratio(key):
        return results[key][0] / results[key][1] if key in results else None

    def speedup(name, size):
        one, eight = results.get(f"{name} {size} 1"), results.get(f"{name} {size} 8")
        return eight[0] / one[0] if one and eight else None

    verdicts = [("local 256 MiB, 1 thread, vs Python", ratio(f"local {256 * MIB} 1"), 1.5),
                ("S3 client 64 KiB, 1 thread, vs boto3 (minimal server)", ratio(f"s3-minimal {64 * KIB} 1"), 2.0),
                ("local 8 MiB, 8 threads vs 1 thread", speedup("local", 8 * MIB), 3.0)]
    print(f"\n(this machine has {os.cpu_count()} processors)")
    for what, value, target in verdicts:
        shown = "n/a" if value is None else f"{value:.2f}x"
        met = value is not None and value >= target
        print(f"{what}: {shown} (target {target}x) {'met' if met else 'NOT met'}")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "serve":
        serve_minimal(sys.argv[2])
    elif len(sys.argv) > 1 and sys.argv[1] == "local":
        child_local()
    elif len(sys.argv) > 1 and sys.argv[1] == "local-calls":
        child_local_calls()
    elif sys.argv[1:] == ["calls"]:  # only the per-call measurement, to compare two builds
        with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as tmp:
            child("local-calls", {"KIV_DIR": tmp})
    elif len(sys.argv) > 1 and sys.argv[1] == "s3-minimal":
        child_s3("s3-minimal", [(64 * KIB, 2000, 1, 3), (64 * KIB, 2000, 8, 3), (8 * MIB, 32, 1, 3),
                                (8 * MIB, 32, 8, 3), (256 * MIB, 2, 1, 2)])
    elif len(sys.argv) > 1 and sys.argv[1] == "s3-moto":
        child_s3("s3-moto", [(64 * KIB, 200, 1, 2), (64 * KIB, 200, 8, 2), (8 * MIB, 8, 1, 1)])
    else:
        main()
