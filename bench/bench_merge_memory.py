"""Peak memory of one merge_merge and one merge_diff at 1,000,000 items, for every merge strategy, as a
multiple of the size of the input texts; beside orjson.loads of the same texts.

Each measurement runs in a fresh Python process that reads the texts from files, resets its peak resident
size (/proc/self/clear_refs) and reads it back after the one call (VmHWM; getrusage's ru_maxrss where the
reset is not allowed), so the memory of the native code counts, not only Python's allocations.

Target: at most 6x the size of the input texts for every strategy.
"""
import json
import os
import resource
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))

N = 1_000_000
TARGET = 6.0


def resident(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(field)


def child(what, paths):
    import gc

    from kiv_sdk import _native as native
    import orjson

    from bench_merge import SCHEMA

    docs = []
    for p in paths:
        with open(p, encoding="utf-8") as f:
            docs.append(f.read())
    gc.collect()
    before = resident("VmRSS")
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        read_peak = lambda: resident("VmHWM")  # noqa: E731
    except OSError:
        read_peak = lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024  # noqa: E731
    if what == "merge":
        out = native.merge_merge(SCHEMA, *docs)
    elif what == "diff":
        docs = docs[:2]
        out = native.merge_diff(SCHEMA, *docs)
    else:
        out = [orjson.loads(d) for d in docs]
    peak = read_peak() - before
    size = sum(len(d.encode()) for d in docs)
    print(json.dumps({"peak": peak, "size": size, "result": len(out)}))


def measure(what, paths):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (env.get("PYTHONPATH", ""), os.path.dirname(__file__)) if p)
    run = subprocess.run([sys.executable, __file__, "--child", what, *paths], capture_output=True, text=True,
                         env=env, check=True)
    return json.loads(run.stdout)


def main():
    from bench_merge import CASES, texts

    worst = 0.0
    with tempfile.TemporaryDirectory() as tmp:
        for label, make in CASES:
            paths = []
            for name, text in zip(("base", "current", "proposed"), texts(make, N)):
                paths.append(os.path.join(tmp, name + ".json"))
                with open(paths[-1], "w", encoding="utf-8") as f:
                    f.write(text)
            row = f"{label:<20} n={N:,}"
            for what in ("merge", "diff", "orjson"):
                r = measure(what, paths)
                ratio = r["peak"] / r["size"]
                if what != "orjson":
                    worst = max(worst, ratio)
                name = "orjson.loads" if what == "orjson" else what
                row += f"  {name} {r['peak'] / 1e6:7.1f} MB = {ratio:4.2f}x of {r['size'] / 1e6:6.1f} MB"
            print(row, flush=True)
    print(f"peak memory, worst: {worst:.2f}x the input texts (target <= {TARGET:g}) "
          f"{'met' if worst <= TARGET else 'NOT met'}")


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3:])
    else:
        main()
