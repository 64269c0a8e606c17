"""merge_merge and merge_diff for every merge strategy, from 10,000 to 1,280,000 items, beside a plain-Python
implementation of the same diff (path maps under the schema, sorted) and DeepDiff.

Targets: the time per item stays nearly flat: for every strategy, each doubling of the size at most 2.5x the
time and the geometric mean of the doublings from 10,000 to 1,280,000 items at most 2.2x (a step is the larger
of the merge's and the diff's, each the best CPU time of a call over several rounds through all the sizes);
merge_merge and merge_diff at least 2x the plain-Python diff at every size and strategy, and at least 30x
DeepDiff.
Peak memory is measured by bench_merge_memory.py.
"""
import json
import math
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))

from kiv_sdk import _native as native  # noqa: E402

LIST_KINDS = ("ordered_unique", "set_union", "edge_list")
ROUNDS = 5


def prop(kind, identity=None):
    merge = {"type": kind}
    if identity:
        merge["identity"] = identity
    return {"type": "array", "merge": merge}


SCHEMA_OBJ = {"schema": {"version": "1", "properties": {
    "tags": prop("set_union", {"mode": "primitive_value"}),
    "names": prop("ordered_unique", {"mode": "primitive_value"}),
    "edges": prop("edge_list", {"mode": "key", "key": "id"}),
    "values": prop("replace"),
    "doc": {"type": "object", "merge": {"type": "deep_merge"}},
}}}
SCHEMA = json.dumps(SCHEMA_OBJ)


def best_time(fn, repeat):
    """Best CPU time of one call over `repeat` rounds: the calls are single-threaded, and CPU time is less
    disturbed than wall time by other work on the machine."""
    best = float("inf")
    for _ in range(repeat):
        start = time.process_time()
        fn()
        best = min(best, time.process_time() - start)
    return best


# --- the same diff in plain Python -------------------------------------------------------------------------

def identity(item, rule):
    if rule["mode"] == "key":
        v = item.get(rule["key"]) if isinstance(item, dict) else None
        if isinstance(v, bool) or v is None or isinstance(v, (list, dict)):
            return "unknown"
        return v if isinstance(v, str) else json.dumps(v)
    if item is None:
        return "null"
    if isinstance(item, bool):
        return "true" if item else "false"
    if isinstance(item, str):
        return item
    return json.dumps(item, separators=(",", ":"), ensure_ascii=False)


def path_map(value, props, prefix, out):
    if isinstance(value, dict):
        for k, v in value.items():
            path_map(v, props, k if not prefix else prefix + "." + k, out)
    elif isinstance(value, list):
        p = props.get(prefix)
        rule = p and p["merge"].get("identity")
        if p and p["merge"]["type"] in LIST_KINDS and rule:
            out[prefix] = value
            for item in value:
                if rule["mode"] == "primitive_value":
                    out[f"{prefix}[{identity(item, rule)}]"] = item
                elif isinstance(item, dict) and isinstance(item.get(rule["key"]), str):
                    at = f"{prefix}[{item[rule['key']]}]"
                    out[at] = item
                    path_map(item, props, at, out)
        else:
            for i, item in enumerate(value):
                at = f"{prefix}[{i}]"
                out[at] = item
                path_map(item, props, at, out)
    else:
        out[prefix] = value


def same(a, b):
    # JSON equality: kinds matter (1 and 1.0, 1 and true differ)
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b


def python_diff(schema_text, base_text, cand_text):
    props = json.loads(schema_text)["schema"]["properties"]
    bm, cm = {}, {}
    path_map(json.loads(base_text), props, "", bm)
    path_map(json.loads(cand_text), props, "", cm)
    changes = []
    for p, old in bm.items():
        new = cm.get(p)
        if new is None:
            changes.append({"path": "root." + p, "op": "removed", "old_value": old})
        elif not same(old, new):
            changes.append({"path": "root." + p, "op": "modified", "old_value": old, "new_value": new})
    for p, new in cm.items():
        if p not in bm and new is not None:
            changes.append({"path": "root." + p, "op": "added", "new_value": new})
    changes.sort(key=lambda c: c["path"].encode())
    return json.dumps({"changes": changes}, separators=(",", ":"), ensure_ascii=False)


# --- documents: base, current and proposed, each side changing about 1% -----------------------------------

def atomic(n):
    base = {f"key{i:07d}": i for i in range(n)}
    cur, prop_ = dict(base), dict(base)
    for i in range(0, n, 100):
        cur[f"key{i:07d}"] = -i - 1
        prop_[f"key{i + 1:07d}"] = f"p{i}"
    return base, cur, prop_


def replace(n):
    base = {"values": list(range(n))}
    cur = {"values": list(range(n))}
    for i in range(0, n, 100):
        cur["values"][i] = -1
    return base, cur, {"values": list(range(n))}


def deep_merge(n):
    base = {"doc": {f"k{i:07d}": {"v": i} for i in range(n)}}
    cur = json.loads(json.dumps(base))
    prop_ = json.loads(json.dumps(base))
    for i in range(0, n, 100):
        cur["doc"][f"k{i:07d}"]["v"] = -1
        prop_["doc"][f"k{i + 1:07d}"]["w"] = 1
    return base, cur, prop_


def ordered_unique(n):
    base = {"names": [f"n{i}" for i in range(n)]}
    cur = {"names": base["names"] + [f"c{i}" for i in range(n // 100)]}
    prop_ = {"names": [f"p{i}" for i in range(n // 100)] + base["names"]}
    return base, cur, prop_


def set_union(n):
    base = {"tags": [f"t{i}" for i in range(n)]}
    cur = {"tags": base["tags"] + [f"c{i}" for i in range(n // 100)]}
    prop_ = {"tags": base["tags"] + [f"p{i}" for i in range(n // 100)]}
    return base, cur, prop_


def edge_list(n):
    base = {"edges": [{"id": f"e{i:07d}", "source": f"n{i}", "target": f"n{i + 1}", "w": 1} for i in range(n)]}
    cur = json.loads(json.dumps(base))
    for i in range(0, n, 100):
        cur["edges"][i]["w"] = 2
    prop_ = json.loads(json.dumps(base))
    prop_["edges"] += [{"id": f"x{i}", "source": "a", "target": "b", "w": 0} for i in range(n // 100)]
    return base, cur, prop_


def positional_records(n):
    # A list of objects without a list strategy: both sides edit fields inside items, and the merge goes
    # through the places inside the items.
    base = {"items": [{"name": f"n{i}", "n": i, "tags": [i]} for i in range(n)]}
    cur = json.loads(json.dumps(base))
    prop_ = json.loads(json.dumps(base))
    for i in range(0, n, 100):
        cur["items"][i]["name"] = f"c{i}"
        prop_["items"][i + 1]["tags"].append(-1)
    return base, cur, prop_


CASES = (("atomic (object)", atomic), ("replace (list)", replace), ("deep_merge", deep_merge),
         ("ordered_unique", ordered_unique), ("set_union", set_union), ("edge_list", edge_list),
         ("positional records", positional_records))


def texts(make, n):
    return tuple(json.dumps(d, separators=(",", ":")) for d in make(n))


def main():
    sizes = [10_000 * 2 ** k for k in range(8)]  # 10,000 to 1,280,000
    peer_sizes = {10_000, 80_000, 1_280_000}
    verdicts = []
    worst_growth = 0.0
    highest_mean_growth = 0.0
    lowest_vs_python = float("inf")
    lowest_vs_deepdiff = float("inf")
    for label, make in CASES:
        docs = [texts(make, n) for n in sizes]
        b, c, p = docs[0]
        assert json.loads(native.merge_diff(SCHEMA, b, c)) == json.loads(python_diff(SCHEMA, b, c)), label
        assert native.merge_merge(SCHEMA, b, c, p).startswith('{"Merged"'), label
        # Every size is timed in each of several rounds over all the sizes, and the best time of a call is
        # kept: a burst of other work on the machine then spoils a few samples of several sizes rather than
        # every sample of one size, which would show as a false step in the growth.
        best = [[float("inf"), float("inf")] for _ in sizes]
        for _ in range(ROUNDS):
            for i, (b, c, p) in enumerate(docs):
                calls = 3 if sizes[i] <= 80_000 else 1
                best[i][0] = min(best[i][0], best_time(lambda: native.merge_merge(SCHEMA, b, c, p), calls))
                best[i][1] = min(best[i][1], best_time(lambda: native.merge_diff(SCHEMA, b, c), calls))
        growths = []
        for i, n in enumerate(sizes):
            b, c, p = docs[i]
            t_merge, t_diff = best[i]
            line = f"{label:<20} n={n:>9,}  merge {t_merge * 1e3:9.1f} ms  diff {t_diff * 1e3:9.1f} ms"
            if i > 0:
                growth = max(t_merge / best[i - 1][0], t_diff / best[i - 1][1])
                growths.append(growth)
                line += f"  x{growth:4.2f} per doubling"
            if n in peer_sizes:
                t_py = best_time(lambda: python_diff(SCHEMA, b, c), 1 if n > 100_000 else 3)
                ratio = t_py / max(t_merge, t_diff)
                lowest_vs_python = min(lowest_vs_python, ratio)
                line += f"  python diff {t_py * 1e3:9.1f} ms: merge {t_py / t_merge:5.1f}x  diff {t_py / t_diff:5.1f}x"
            if i == 0:
                from deepdiff import DeepDiff
                bo, co = json.loads(b), json.loads(c)
                t_dd = best_time(lambda: DeepDiff(bo, co), 1)
                ratio = t_dd / max(t_merge, t_diff)
                lowest_vs_deepdiff = min(lowest_vs_deepdiff, ratio)
                line += f"  DeepDiff {t_dd * 1e3:8.1f} ms: {ratio:6.1f}x"
            print(line, flush=True)
        del docs
        mean_growth = math.prod(growths) ** (1 / len(growths))
        worst_growth = max(worst_growth, max(growths))
        highest_mean_growth = max(highest_mean_growth, mean_growth)
        print(f"{label:<20} per doubling: worst x{max(growths):4.2f}, geometric mean x{mean_growth:4.2f}", flush=True)
    verdicts.append(f"time per doubling, worst step of any strategy: x{worst_growth:.2f} (target <= 2.5) "
                    f"{'met' if worst_growth <= 2.5 else 'NOT met'}")
    verdicts.append(f"time per doubling, highest geometric mean of a strategy: x{highest_mean_growth:.2f} "
                    f"(target <= 2.2) {'met' if highest_mean_growth <= 2.2 else 'NOT met'}")
    verdicts.append(f"against the plain-Python diff, lowest: {lowest_vs_python:.1f}x (target >= 2) "
                    f"{'met' if lowest_vs_python >= 2 else 'NOT met'}")
    verdicts.append(f"against DeepDiff, lowest: {lowest_vs_deepdiff:.1f}x (target >= 30) "
                    f"{'met' if lowest_vs_deepdiff >= 30 else 'NOT met'}")
    for v in verdicts:
        print(v)


if __name__ == "__main__":
    t0 = time.perf_counter()
    main()
    print(f"({time.perf_counter() - t0:.1f} s)")
