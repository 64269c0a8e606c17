"""merge_merge and merge_diff as a Python caller uses them: exact JSON results and errors."""

import copy
import json
import os
import subprocess
import sys

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

EMPTY = '{"schema":{"version":"1","properties":{}}}'
SCHEMA = json.dumps({"schema": {"version": "1", "properties": {
    "tags": {"type": "array", "merge": {"type": "set_union", "identity": {"mode": "primitive_value"}}},
    "edges": {"type": "array", "merge": {"type": "edge_list", "identity": {"mode": "key", "key": "id"}}},
}}})


@pytest.mark.parametrize("schema, base, current, proposed, want", [
    (EMPTY, '{"a":1,"b":{"c":[1,2]}}', '{"b":{"c":[1,2]},"a":1}', '{"a":1,"b":{"c":[1,2]}}',
     '{"Merged":{"a":1,"b":{"c":[1,2]}}}'),
    (EMPTY, '{"name":"a","n":1}', '{"name":"b","n":1}', '{"name":"a","n":2}', '{"Merged":{"name":"b","n":2}}'),
    (EMPTY, '{"name":"a"}', '{"name":"b"}', '{"name":"c"}',
     '{"Conflicts":[{"path":"root.name","conflict_type":"value_mismatch","base":"a","current":"b","proposed":"c"}]}'),
    (EMPTY, '{"t":[1,2]}', '{"t":[1,2,3]}', '{"t":[1,2]}', '{"Merged":{"t":[1,2,3]}}'),
    # A key left out on one side is unchanged there; null is how a side deletes one (as the reference says).
    (EMPTY, '{"a":1,"b":2}', '{"a":1}', '{"a":1,"b":3}', '{"Merged":{"a":1,"b":3}}'),
    (EMPTY, '{"a":1,"b":2}', '{"a":1,"b":null}', '{"a":1,"b":2}', '{"Merged":{"a":1,"b":null}}'),
    (EMPTY, '{"items":[{"name":"a"},{"name":"b"}]}', '{"items":[{"name":"x"},{"name":"b"}]}',
     '{"items":[{"name":"a"},{"name":"b"}]}', '{"Merged":{"items":[{"name":"x"},{"name":"b"}]}}'),
    (SCHEMA, '{"edges":[{"id":"a"}],"tags":["y"]}', '{"edges":[{"id":"a"},{"id":"c"}],"tags":["y","x"]}',
     '{"edges":[{"id":"a"},{"id":"b"}],"tags":["é"]}',
     '{"Merged":{"edges":[{"id":"a"},{"id":"b"},{"id":"c"}],"tags":["x","y","é"]}}'),
    (SCHEMA, '{"edges":[{"id":"a"},{"id":"b"}]}', '{"edges":[{"id":"b"},{"id":"a"}]}',
     '{"edges":[{"id":"a"},{"id":"b"}]}',
     '{"Conflicts":[{"path":"root.edges[a]","conflict_type":"identity_mutation","base":{"id":"a"},'
     '"current":{"id":"b"},"proposed":{"id":"a"}}]}'),
    (EMPTY, '"a\\u0001/"', '"b"', '"a\\u0001/"', '{"Merged":"b"}'),
    (EMPTY, '{"s":"x"}', '{"s":"\\u0001\\"/ü"}', '{"s":"x"}', '{"Merged":{"s":"\\u0001\\"/ü"}}'),
])
def test_merge_results(native, schema, base, current, proposed, want):
    assert native.merge_merge(schema, base, current, proposed) == want


# Keys that base lacks, each added by current and then entered again by proposed: the merge finds them among
# the members it added after base's own, by scanning a few and through an index past eight.
@pytest.mark.parametrize("added", [3, 12])
def test_members_added_after_base_are_found_again(native, added):
    names = [f"k{i}" for i in range(added)]
    base = {"a": 1}
    current = dict(base, **{k: {"y": 1} for k in names})
    proposed = dict(base, **{k: {"z": 2} for k in names})
    got = native.merge_merge(EMPTY, json.dumps(base), json.dumps(current), json.dumps(proposed))
    pairs = json.loads(got, object_pairs_hook=lambda kv: kv)
    assert pairs == [("Merged", [("a", 1)] + sorted((k, [("y", 1), ("z", 2)]) for k in names))]


@pytest.mark.parametrize("schema, base, candidate, want", [
    (EMPTY, '{"a":1,"n":null}', '{"a":1,"n":null}',
     '{"changes":[{"path":"root.n","op":"removed","old_value":null}]}'),
    (EMPTY, '{"a":{"b":1},"c":3}', '{"a":{"b":2},"b":5,"c":3}',
     '{"changes":[{"path":"root.a.b","op":"modified","old_value":1,"new_value":2},'
     '{"path":"root.b","op":"added","new_value":5}]}'),
    (SCHEMA, '{"tags":[1,2]}', '{"tags":[2]}',
     '{"changes":[{"path":"root.tags","op":"modified","old_value":[1,2],"new_value":[2]},'
     '{"path":"root.tags[1]","op":"removed","old_value":1}]}'),
    (EMPTY, '{"a":[1]}', '{"a":[1]}', '{"changes":[]}'),
])
def test_diff_results(native, schema, base, candidate, want):
    assert native.merge_diff(schema, base, candidate) == want


ORDERED = json.dumps({"schema": {"version": "1", "properties": {
    "tags": {"type": "array", "merge": {"type": "ordered_unique", "identity": {"mode": "primitive_value"}}},
    "items": {"type": "array", "merge": {"type": "ordered_unique", "identity": {"mode": "key", "key": "id"}}},
}}})
A1, A2, B = {"id": "a", "v": 1}, {"id": "a", "v": 2}, {"id": "b"}


# Of the items of one list that share an identity, the last stands for them, where the first stood.
@pytest.mark.parametrize("base, current, proposed, want", [
    # "1" and 1 are one identity: both sides dropped it, or only current has the list
    ({"tags": ["1", 2, 1]}, {"tags": [2]}, {"tags": [2]}, {"Merged": {"tags": [1, 2]}}),
    ({"tags": []}, {"tags": ["1", 2, 1]}, {"tags": []}, {"Merged": {"tags": [1, 2]}}),
    # current's version of "a" is its last item, which proposed holds too
    ({"items": []}, {"items": [A1, A2]}, {"items": [A2]}, {"Merged": {"items": [A2]}}),
    ({"items": [A1, B, A2]}, {"items": [A1, B, A2, {"id": "c"}]}, {"items": [A1, B]},
     {"Merged": {"items": [A2, B, {"id": "c"}]}}),
    ({"items": [A1, B, A2]}, {"items": [A1, B, {"id": "a", "v": 3}]}, {"items": [A1, B, {"id": "a", "v": 4}]},
     {"Conflicts": [{"path": "root.items[a]", "conflict_type": "value_mismatch", "base": A2,
                     "current": {"id": "a", "v": 3}, "proposed": {"id": "a", "v": 4}}]}),
])
def test_ordered_unique_repeated_identities(native, base, current, proposed, want):
    got = native.merge_merge(ORDERED, json.dumps(base), json.dumps(current), json.dumps(proposed))
    assert json.loads(got) == want


def test_texts_are_read_in_argument_order(native):
    with pytest.raises(ValueError) as e:
        native.merge_merge("{", "{}", "[", "{}")
    assert str(e.value) == "EOF while parsing an object at line 1 column 1"
    with pytest.raises(ValueError) as e:
        native.merge_merge(EMPTY, "{}", "{}", "[1,")
    assert str(e.value) == "EOF while parsing a value at line 1 column 3"
    with pytest.raises(ValueError) as e:
        native.merge_diff(EMPTY, "{}", "{} x")
    assert str(e.value) == "trailing characters at line 1 column 4"
    with pytest.raises(ValueError) as e:
        native.merge_diff('{"schema":{"version":"1","properties":{"a":{"type":"array","merge":{"type":"union"}}}}}',
                          "nope", "{}")
    assert str(e.value) == ("unknown variant `union`, expected one of `replace`, `deep_merge`, `atomic`, "
                            "`ordered_unique`, `set_union`, `edge_list` at line 1 column 82")
    with pytest.raises(TypeError, match="^argument 'current': "):
        native.merge_merge(EMPTY, "{}", b"{}", "{}")


# Generated documents where only one side changes, by modifying or adding non-null scalars and list
# items: the merge must give exactly that side (the set-like lists in their sorted order).
keys = st.text(alphabet="abcdefgh", min_size=1, max_size=4)
scalars = st.one_of(st.booleans(), st.integers(-10**6, 10**6), st.floats(allow_nan=False, allow_infinity=False),
                    st.text(max_size=6))
base_scalars = st.one_of(st.none(), scalars)


@st.composite
def documents(draw):
    doc = draw(st.dictionaries(keys, base_scalars, max_size=5))
    doc["obj"] = draw(st.dictionaries(keys, base_scalars, max_size=4))
    doc["list"] = draw(st.lists(base_scalars, max_size=5))
    doc["recs"] = draw(st.lists(st.dictionaries(keys, base_scalars, min_size=1, max_size=3), max_size=4))
    doc["tags"] = draw(st.lists(st.text(max_size=4), unique=True, max_size=5))
    ids = draw(st.lists(st.text(alphabet="pqrs", min_size=1, max_size=3), unique=True, max_size=5))
    doc["edges"] = [{"id": i, "w": draw(scalars)} for i in ids]
    return doc


@st.composite
def one_sided_change(draw):
    base = draw(documents())
    side = copy.deepcopy(base)
    current_changed = draw(st.booleans())
    for _ in range(draw(st.integers(0, 6))):
        where = draw(st.sampled_from(["top", "obj", "list", "recs", "tags", "edges"]))
        if where in ("top", "obj"):
            target = side if where == "top" else side["obj"]
            key = draw(keys)
            if where == "top" and key in ("obj", "list", "recs", "tags", "edges"):
                continue
            target[key] = draw(scalars)
        elif where == "list":
            items = side["list"]
            if items and draw(st.booleans()):
                items[draw(st.integers(0, len(items) - 1))] = draw(scalars)
            else:
                items.append(draw(scalars))
        elif where == "recs":
            recs = side["recs"]
            if recs and draw(st.booleans()):
                recs[draw(st.integers(0, len(recs) - 1))][draw(keys)] = draw(scalars)
            else:
                recs.append(draw(st.dictionaries(keys, scalars, min_size=1, max_size=2)))
        elif where == "tags":
            tag = draw(st.text(max_size=4))
            if tag not in side["tags"]:
                side["tags"].append(tag)
        else:
            edges = side["edges"]
            # The list strategies keep current's version of an item current still holds, so an edit of
            # an existing edge shows only when current made it.
            if edges and current_changed and draw(st.booleans()):
                edges[draw(st.integers(0, len(edges) - 1))]["w"] = draw(scalars)
            else:
                new_id = draw(st.text(alphabet="pqrs", min_size=1, max_size=3))
                if all(e["id"] != new_id for e in edges):
                    edges.append({"id": new_id, "w": draw(scalars)})
    return base, side, current_changed


def canonical(doc):
    doc = copy.deepcopy(doc)
    doc["tags"] = sorted(doc["tags"], key=lambda t: t.encode())
    doc["edges"] = sorted(doc["edges"], key=lambda e: e["id"].encode())
    return doc


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(one_sided_change())
def test_one_sided_changes_merge_to_that_side(native, case):
    base, side, current_changed = case
    texts = [json.dumps(base), json.dumps(side), json.dumps(base)]
    if not current_changed:
        texts[1], texts[2] = texts[2], texts[1]
    result = json.loads(native.merge_merge(SCHEMA, *texts))
    assert "Merged" in result, result
    assert canonical(result["Merged"]) == canonical(side)


@pytest.mark.parametrize("first, last", [("plain", "plain"), ("café", "plain"), ("plain", "café"),
                                         ("plain", "\U0001f600"), ("\u00ff", "\u00ff")])
def test_large_results_keep_every_character(native, first, last):
    # A result of several MiB takes its own way into a str when it is all ASCII; a character beyond ASCII
    # at its start or at its very end must come through exactly as in a small result.
    doc = {"doc": {"a": first, **{f"k{i:07d}": "v" * 40 for i in range(120_000)}, "z": last}}
    text = json.dumps(doc, separators=(",", ":"), ensure_ascii=False)
    assert len(text.encode()) > 4 << 20
    out = native.merge_merge(EMPTY, text, text, text)
    assert out == '{"Merged":' + text + "}"


# Run in a fresh interpreter of its own (one thread, nothing merged yet), which forks a child per try.
_SEQUENCE_CHILD = r"""
import json, os, resource, sys
from kiv_sdk import _native as native

schema = json.dumps({"schema": {"version": "1", "properties": {
    "edges": {"type": "array", "merge": {"type": "edge_list", "identity": {"mode": "key", "key": "id"}}}}}})

def docs(n):
    base = {"edges": [{"id": f"e{i:07d}", "source": f"n{i}", "target": f"n{i + 1}", "w": 1} for i in range(n)]}
    cur = json.loads(json.dumps(base))
    for i in range(0, n, 100):
        cur["edges"][i]["w"] = 2
    prop = json.loads(json.dumps(base))
    prop["edges"] += [{"id": f"x{i}", "source": "a", "target": "b", "w": 0} for i in range(n // 100)]
    return [json.dumps(d, separators=(",", ":")) for d in (base, cur, prop)]

def vm_size():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))

def runs_under(limit, calls):
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            for texts in calls:
                assert native.merge_merge(schema, *texts).startswith('{"Merged"')
            code = 0
        except MemoryError:
            pass
        finally:
            os._exit(code)
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0

big, mid = docs(300_000), docs(100_000)
MIB = 1 << 20
lo, hi = vm_size(), vm_size() + 1024 * MIB
assert runs_under(hi, [big])
while hi - lo > 8 * MIB:
    at = (lo + hi) // 2
    lo, hi = (lo, at) if runs_under(at, [big]) else (at, hi)
room = hi + 32 * MIB
print(json.dumps({name: runs_under(room, calls) for name, calls in
                  (("big, big", [big, big]), ("big, mid, big", [big, mid, big]), ("mid, big", [mid, big]))}))
"""


def test_a_sequence_of_merges_runs_wherever_its_largest_call_runs(native):
    # Under an address-space limit (ulimit -v) nothing is kept from one call for the next, so a sequence runs
    # where its largest call alone runs; 32 MiB over the least that call needs covers the interpreter's own
    # variation (the memory kept from a first call of this size took 42 MiB more).
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(native.__file__)))
    proc = subprocess.run([sys.executable, "-c", _SEQUENCE_CHILD], env=env, capture_output=True, text=True,
                          timeout=300)
    assert proc.returncode == 0, proc.stderr
    assert json.loads(proc.stdout) == {"big, big": True, "big, mid, big": True, "mid, big": True}
