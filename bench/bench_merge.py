"""merge_merge and merge_diff on large documents, each at two sizes to show how the cost grows, beside a
plain-Python implementation of the same diff (path maps under the schema, sorted) for a ratio.

Target: the time grows at most about 2.2x when the size doubles.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))

from kiv_sdk import _native as native  # noqa: E402

SCHEMA_OBJ = {"schema": {"version": "1", "properties": {
    "tags": {"type": "array", "merge": {"type": "set_union", "identity": {"mode": "primitive_value"}}},
    "edges": {"type": "array", "merge": {"type": "edge_list", "identity": {"mode": "key", "key": "id"}}},
}}}
SCHEMA = json.dumps(SCHEMA_OBJ)
LIST_KINDS = ("ordered_unique", "set_union", "edge_list")


def best_time(fn, repeat=5):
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
        prop = props.get(prefix)
        rule = prop and prop["merge"].get("identity")
        if prop and prop["merge"]["type"] in LIST_KINDS and rule:
            out[prefix] = value
            for item in value:
                if rule["mode"] == "primitive_value":
                    out[f"{prefix}[{identity(item, rule)}]"] = item
                elif isinstance(item, dict) and isinstance(item.get(rule["key"]), str):
                    p = f"{prefix}[{item[rule['key']]}]"
                    out[p] = item
                    path_map(item, props, p, out)
        else:
            for i, item in enumerate(value):
                p = f"{prefix}[{i}]"
                out[p] = item
                path_map(item, props, p, out)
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


# --- documents -------------------------------------------------------------------------------------------

def flat(n):
    base = {f"key{i:07d}": i for i in range(n)}
    cur, prop = dict(base), dict(base)
    for i in range(0, n, 100):
        cur[f"key{i:07d}"] = -i - 1
        prop[f"key{i + 1:07d}"] = f"p{i}"
    return base, cur, prop


def set_union(n):
    base = {"tags": [f"t{i}" for i in range(n)]}
    cur = {"tags": base["tags"] + [f"c{i}" for i in range(n // 100)]}
    prop = {"tags": base["tags"] + [f"p{i}" for i in range(n // 100)]}
    return base, cur, prop


def edge_list(n):
    base = {"edges": [{"id": f"e{i:07d}", "source": f"n{i}", "target": f"n{i + 1}", "w": 1} for i in range(n)]}
    cur = json.loads(json.dumps(base))
    for i in range(0, n, 100):
        cur["edges"][i]["w"] = 2
    prop = json.loads(json.dumps(base))
    prop["edges"] += [{"id": f"x{i}", "source": "a", "target": "b", "w": 0} for i in range(n // 100)]
    return base, cur, prop


def positional(n):
    base = {"items": list(range(n))}
    cur = {"items": list(range(n))}
    for i in range(0, n, 100):
        cur["items"][i] = -1
    return base, cur, dict(base)


def positional_records(n):
    # A list of objects without a list strategy: both sides edit fields inside items, and the merge goes
    # through the places inside the items.
    base = {"items": [{"name": f"n{i}", "n": i, "tags": [i]} for i in range(n)]}
    cur = json.loads(json.dumps(base))
    prop = json.loads(json.dumps(base))
    for i in range(0, n, 100):
        cur["items"][i]["name"] = f"c{i}"
        prop["items"][i + 1]["tags"].append(-1)
    return base, cur, prop


def main():
    cases = (("flat object", flat, 50_000), ("set_union list", set_union, 25_000),
             ("edge_list", edge_list, 10_000), ("positional list, 1% changed", positional, 50_000),
             ("positional records, 1% edited", positional_records, 10_000))
    verdicts = []
    for label, make, n in cases:
        times = {}
        for size in (n, 2 * n):
            b, c, p = (json.dumps(d) for d in make(size))
            assert json.loads(native.merge_diff(SCHEMA, b, c)) == json.loads(python_diff(SCHEMA, b, c)), label
            assert "Merged" in native.merge_merge(SCHEMA, b, c, p)[:12], label
            t_merge = best_time(lambda: native.merge_merge(SCHEMA, b, c, p))
            t_diff = best_time(lambda: native.merge_diff(SCHEMA, b, c))
            t_py = best_time(lambda: python_diff(SCHEMA, b, c))
            times[size] = (t_merge, t_diff)
            print(f"{label:<30} n={size:>7,}  merge {t_merge * 1e3:8.1f} ms   diff {t_diff * 1e3:8.1f} ms   "
                  f"python diff {t_py * 1e3:8.1f} ms   diff ratio {t_py / t_diff:6.2f}x")
        for i, what in enumerate(("merge", "diff")):
            growth = times[2 * n][i] / times[n][i]
            verdicts.append(f"{label} {what}: x{growth:.2f} when doubled (target <= 2.2) "
                            f"{'met' if growth <= 2.2 else 'NOT met'}")
    for v in verdicts:
        print(v)


if __name__ == "__main__":
    t0 = time.perf_counter()
    main()
    print(f"({time.perf_counter() - t0:.1f} s)")
