"""Differential check of the manifest edit functions between two builds of the module: generated manifests
in many JSON layouts (spaced, indented, escaped, numbers written otherwise, keys repeated or out of order,
unknown keys, the array form) and mutations of them, each edited by both builds; every result and every
error (exception type and message) must be the same.

    python bench/compare_edits.py OLD_PKG_DIR NEW_PKG_DIR [CASES] [SEED]

Each PKG_DIR holds kiv_sdk with its _native module (for example build/cpp/pkg). Not part of the test run.
"""
import json
import math
import os
import random
import subprocess
import sys
import tempfile

FUNCTIONS = ("manifest_set_property", "manifest_add_reference", "manifest_bump_version",
             "manifest_set_representation", "validate_manifest")

TEXTS = ["", "a", "mood", "calm", "Mira", "kiv://demo/character/mira", "with \"quotes\"", "back\\slash",
         "tab\tand\nline", "slash/s", "\u00e9t\u00e9", "\u2028sep", "\U0001F600 emoji", "\x01\x1f ctl", "\x7f",
         "z" * 40, "B", "aa", "a b", "0", "null", "true", "1e5", "-", "\ud7ff", "\ufeff"]
KEYS = ["a", "b", "B", "aa", "mood", "k", "", "z", "\u00e9", "caf\u00e9", "x y", "q\"q", "s\\s", "n\nn",
        "/", "\U0001F600", "id", "version", "p00001", "p00002"]
FLOATS = [0.0, -0.0, 0.5, 1.5, 100.0, 0.001, 1e-5, 1e-7, 1.5e-7, 1e15, 1e16, 1e20, 1e300, 5e-324,
          1.7976931348623157e308, 0.1, 2.5, 123456.789, -3.25, 1 / 3]
INTS = [0, 1, -1, 7, 42, 2 ** 53, 2 ** 63 - 1, 2 ** 63, -(2 ** 63), -(2 ** 63) - 1, 2 ** 64 - 1, 2 ** 64,
        10 ** 18, 10 ** 19, 10 ** 30]
STAMPS = ["2024-05-01T12:00:00Z", "2024-05-01T12:00:00.5Z", "2024-05-01T12:00:00.500Z",
          "2024-05-01T12:00:00.123456789Z", "2024-05-01T12:00:00+02:00", "2024-05-01t12:00:00z",
          "2024-05-01T12:00:00.000Z", "2024-13-01T00:00:00Z", "not a time", "2024-05-01T12:00:00.120Z"]
VALUES = ["1", "calm", "true", "", "~", "~: 1", "a: b: c", "[1, 2]", "{a: 1}", "1.5", ".inf", "'x'",
          "!ref x", "0x10", "1e400", "- a\n- b", "\"q\\\"\"", "-0", "007", "null", "{1: a, '1': b}",
          "2024-05-01", "  # only a comment", "a: 1\na: 2", "---\n1\n---\n2", "-5", "+5", ".5", "-.5", "1_000",
          "0x1F", "0o17", "-0x10", "18446744073709551616", "-9223372036854775809", "1" * 40, "-", "+", ".", "---",
          "...", "1.2.3", "1e5", "1E+300", "yes", "TRUE", "nulL", "_x", "x-y", "12:30"]


# ---------------------------------------------------------------------------------------------------
# Values and manifests

class M(list):
    """An object's members as (key, value) pairs, in the order written (repeats allowed)."""

def rand_scalar(rng):
    k = rng.randrange(6)
    if k == 0:
        return rng.choice(TEXTS)
    if k == 1:
        return rng.choice(INTS)
    if k == 2:
        return rng.choice(FLOATS)
    if k == 3:
        return rng.choice([True, False])
    if k == 4:
        return None
    return rng.choice(TEXTS) + str(rng.randrange(100))


def rand_value(rng, depth=0):
    k = rng.randrange(10)
    if depth > 3 or k < 6:
        return rand_scalar(rng)
    if k < 8:
        return [rand_value(rng, depth + 1) for _ in range(rng.randrange(4))]
    n = rng.choice([0, 1, 2, 3, 5, 16, 17, 20]) if rng.random() < 0.2 else rng.randrange(4)
    keys = [rng.choice(KEYS) if rng.random() < 0.5 else f"k{i}" for i in range(n)]
    if rng.random() < 0.95:
        keys = list(dict.fromkeys(keys))  # a repeated key inside a value is an error: now and then only
    return M((k, rand_value(rng, depth + 1)) for k in keys)


def rand_map(rng, n=None):
    n = rng.randrange(6) if n is None else n
    keys = [rng.choice(KEYS) if rng.random() < 0.5 else f"p{rng.randrange(100):05d}" for _ in range(n)]
    if rng.random() < 0.6:
        keys = sorted(set(keys))
    return M((k, rand_value(rng)) for k in keys)


def maybe(rng, p, value):
    return value if rng.random() < p else rng.choice(TEXTS)


def rand_manifest(rng):
    """A manifest as an ordered list of members (so that order and repeats can be shown), or its array form."""
    m = M([("id", maybe(rng, 0.95, "kiv://demo/character/mira")), ("name", rng.choice(TEXTS)),
         ("entity_type", maybe(rng, 0.9, "character"))])
    r = rng.random()
    if r < 0.85:
        m.append(("version", rng.choice([0, 3, 3, 3, 2 ** 64 - 1, 17])))
    elif r < 0.95:
        m.append(("version", rng.choice([-1, 1.0, "3", 2 ** 64, None, 1e2])))
    if rng.random() < 0.5:
        p = rng.random()
        if p < 0.1:
            m.append(("principals", None))
        else:
            pm = M([("owners", [rng.choice(TEXTS) for _ in range(rng.randrange(3))])] if p > 0.2 else [])
            if rng.random() < 0.5:
                pm.append(("maintainers", [rng.choice(TEXTS) for _ in range(rng.randrange(3))]))
            if rng.random() < 0.3:
                pm.append(("publishers", [rng.choice(TEXTS) for _ in range(rng.randrange(3))]))
            m.append(("principals", pm))
    m.append(("properties", rand_map(rng, rng.choice([0, 1, 3, 8, 50]))))
    reps = M()
    for label in sorted({rng.choice(KEYS) for _ in range(rng.randrange(3))}):
        rep = M([("hash", "blake3:" + "ab" * 32), ("format", rng.choice(["png", "pdf"]))])
        if rng.random() < 0.4:
            rep.append(("uri", rng.choice(["s3://b/x", None, "u"])))
        if rng.random() < 0.4:
            rep.append(("tier", rng.choice(["hero", None])))
        if rng.random() < 0.01:
            rep = M(rep[1:])
        reps.append((label, rep))
    m.append(("representations", reps))
    m.append(("references", rand_map(rng)))
    if rng.random() < 0.5:
        if rng.random() < 0.1:
            m.append(("provenance", None))
        else:
            pv = M()
            for f in ("model", "prompt_hash", "seed"):
                if rng.random() < 0.4:
                    pv.append((f, rng.choice([rng.choice(TEXTS), None, None, 7]) if rng.random() < 0.2 else "m1"))
            if rng.random() < 0.4:
                pv.append(("parameters", M((k, rng.choice(["0.7", "x", "x", 1])) for k in
                                           sorted({rng.choice(KEYS) for _ in range(rng.randrange(3))}))))
            if rng.random() < 0.3:
                pv.append(("derived_from", "kiv://demo/character/x"))
            if rng.random() < 0.6:
                pv.append(("created_at", rng.choice(STAMPS)))
            m.append(("provenance", pv))
    if rng.random() < 0.5:
        m.append(("metadata", rand_map(rng, rng.randrange(3))))
    # Faults and liberties of all kinds, now and then.
    r = rng.random()
    if r < 0.05:
        m.insert(rng.randrange(len(m) + 1), ("unknown", rand_value(rng)))
    elif r < 0.08:
        i = rng.randrange(len(m))
        m.insert(rng.randrange(len(m) + 1), m[i])
    elif r < 0.11:
        rng.shuffle(m)
    elif r < 0.13:
        del m[rng.randrange(len(m))]
    elif r < 0.15:
        return [v for _, v in m[:rng.randrange(2, len(m) + 1)]]
    return m


SAFE_KEYS = ["a", "b", "B", "aa", "mood", "k", "", "z", "\u00e9", "caf\u00e9", "x y", "/", "\U0001F600",
             "p00001", "p00002", "mooe", "moo"]


def clean_value(rng, depth=0):
    """A value its writer writes as json.dumps does, but for white space."""
    k = rng.randrange(10)
    if depth > 3 or k < 6:
        return rng.choice([rng.choice(TEXTS), rng.choice(INTS[:8]), rng.choice(FLOATS), True, False, None])
    if k < 8:
        return [clean_value(rng, depth + 1) for _ in range(rng.randrange(4))]
    keys = dict.fromkeys(rng.choice(SAFE_KEYS) for _ in range(rng.randrange(5)))
    return M((key, clean_value(rng, depth + 1)) for key in keys)


def clean_map(rng, n):
    keys = [rng.choice(SAFE_KEYS) if rng.random() < 0.5 else f"p{rng.randrange(100):05d}" for _ in range(n)]
    r = rng.random()
    if r < 0.8:
        keys = sorted(set(keys))  # as the writer orders them; otherwise out of order, or repeated
    elif r < 0.9:
        keys = list(dict.fromkeys(keys))
    return M((k, clean_value(rng)) for k in keys)


def clean_manifest(rng):
    """A manifest as the writer writes it (the layout aside), now and then with map keys out of order."""
    m = M([("id", "kiv://demo/character/mira"), ("name", rng.choice(TEXTS)), ("entity_type", "character"),
           ("version", rng.choice([0, 3, 17, 2 ** 64 - 1, 10 ** 18]))])
    if rng.random() < 0.5:
        pm = M([("owners", [rng.choice(TEXTS) for _ in range(rng.randrange(3))])])
        for f in ("maintainers", "publishers"):
            if rng.random() < 0.4:
                pm.append((f, [rng.choice(TEXTS) for _ in range(1 + rng.randrange(2))]))
        m.append(("principals", pm))
    m.append(("properties", clean_map(rng, rng.choice([0, 1, 3, 8, 50]))))
    reps = M()
    for label in sorted({rng.choice(SAFE_KEYS) for _ in range(rng.randrange(3))}):
        rep = M([("hash", "blake3:" + "ab" * 32), ("format", "png")])
        if rng.random() < 0.4:
            rep.append(("uri", "s3://b/x"))
        if rng.random() < 0.4:
            rep.append(("tier", "hero"))
        reps.append((label, rep))
    m.append(("representations", reps))
    m.append(("references", clean_map(rng, rng.randrange(4))))
    if rng.random() < 0.5:
        pv = M()
        for f in ("model", "prompt_hash", "seed"):
            if rng.random() < 0.4:
                pv.append((f, rng.choice(TEXTS)))
        if rng.random() < 0.4:
            pv.append(("parameters", M((k, "0.7") for k in sorted({rng.choice(SAFE_KEYS) for _ in range(3)}))))
        if rng.random() < 0.3:
            pv.append(("derived_from", "kiv://demo/character/x"))
        if rng.random() < 0.6:
            pv.append(("created_at", rng.choice(STAMPS[:4])))
        m.append(("provenance", pv))
    if rng.random() < 0.5:
        m.append(("metadata", clean_map(rng, 1 + rng.randrange(3))))
    return m


# ---------------------------------------------------------------------------------------------------
# Writing JSON in many ways

class Layout:
    def __init__(self, rng):
        self.rng = rng
        self.ws = rng.choice(["", "", " ", "spaced", "indent", "random"])
        self.escape_rate = rng.choice([0, 0, 0.1, 1])
        self.number_rate = rng.choice([0, 0, 0.2])
        self.depth = 0

    def gap(self, where):
        if self.ws == "":
            return ""
        if self.ws == " ":
            return " "
        if self.ws == "spaced":
            return " " if where in (",", ":") else ""
        if self.ws == "indent":
            return "\n" + "  " * self.depth if where in ("open", ",", "close") else (" " if where == ":" else "")
        return self.rng.choice(["", "", "", " ", "\n", "\t", "\r\n  "])

    def string(self, s):
        if self.escape_rate == 0 or self.rng.random() > self.escape_rate:
            return json.dumps(s, ensure_ascii=False)
        out = []
        for ch in s:
            r = self.rng.random()
            if ch == "/" and r < 0.5:
                out.append("\\/")
            elif ord(ch) >= 0x80 and r < 0.5:
                out.append(json.dumps(ch)[1:-1])
            elif ord(ch) < 0x20 and r < 0.5:
                out.append(f"\\u{ord(ch):04X}")
            elif r < 0.05:
                out.append(f"\\u{ord(ch):04x}" if ord(ch) < 0x10000 else json.dumps(ch)[1:-1])
            else:
                out.append(json.dumps(ch, ensure_ascii=False)[1:-1])
        return '"' + "".join(out) + '"'

    def number(self, x):
        if isinstance(x, bool):
            return "true" if x else "false"
        if isinstance(x, int):
            if self.rng.random() < self.number_rate / 4:
                return self.rng.choice([f"{x}.0", f"{x}e0", f"{x}E+0", f"{x}.00"])
            return str(x)
        if math.isinf(x) or math.isnan(x):
            return "null"
        text = json.dumps(x)
        if self.rng.random() < self.number_rate:
            alt = [repr(x), f"{x:e}", f"{x:.17g}", text.upper(), text + "0" if "." in text else text]
            return self.rng.choice(alt)
        return text

    def value(self, v):
        if v is None:
            return "null"
        if isinstance(v, str):
            return self.string(v)
        if isinstance(v, (bool, int, float)):
            return self.number(v)
        if not isinstance(v, M):
            return self.container("[", "]", [self.value(item) for item in v])
        members = [self.string(k) + self.gap(":0") + ":" + self.gap(":") + self.value(x) for k, x in v]
        return self.container("{", "}", members)

    def container(self, open_, close, items):
        self.depth += 1
        inner = self.gap("open")
        parts = []
        for i, item in enumerate(items):
            if i:
                parts.append(self.gap(",0") + "," + self.gap(","))
            parts.append(item)
        self.depth -= 1
        end = self.gap("close") if items else ""
        return open_ + (inner if items else "") + "".join(parts) + end + close


def mutate(rng, text):
    if not text:
        return text
    i = rng.randrange(len(text))
    r = rng.random()
    if r < 0.3:
        return text[:i] + text[i + 1:]
    if r < 0.6:
        return text[:i] + rng.choice('{}[],:" \\\n0a-.eE\x00\x1f\u00e9') + text[i:]
    if r < 0.8:
        return text[:i]
    return text[:i] + rng.choice('{}[],:"x 9') + text[i + 1:]


def corpus_texts():
    """The project's JSON corpus and the benchmarks' manifests in several layouts."""
    here = os.path.dirname(os.path.abspath(__file__))
    texts = []
    corpus = os.path.join(here, "..", "fuzz", "corpus", "json_reader")
    for name in sorted(os.listdir(corpus)):
        with open(os.path.join(corpus, name), encoding="utf-8") as f:
            texts.append(f.read())
    sys.path.insert(0, here)
    from bench_manifest import manifest  # noqa: E402
    for n in (0, 12, 50, 500):
        m = manifest(n)
        for kw in ({}, {"separators": (",", ":")}, {"indent": 2}, {"sort_keys": True}, {"ensure_ascii": False},
                   {"indent": "\t", "separators": (",", ": ")}):
            texts.append(json.dumps(m, **kw))
    return texts


def cases(n, seed):
    rng = random.Random(seed)
    out = []
    for text in corpus_texts():
        for fn in FUNCTIONS:
            for key, value in (("mood", "calm"), ("age", "1"), ("p00003", "true"), ("", "~: 1"), ("zz", "[1, 2]")):
                args = [text, key, value] if fn in ("manifest_set_property", "manifest_add_reference") else [text]
                if fn == "manifest_set_representation":
                    args = [text, key, "h", "png"]
                out.append([fn, args])
    for _ in range(n):
        clean = rng.random() < 0.5
        m = clean_manifest(rng) if clean else rand_manifest(rng)
        layout = Layout(rng)
        if clean:
            layout.escape_rate = layout.number_rate = 0
        text = layout.value(m)
        if rng.random() < 0.1:
            text = rng.choice(["", " ", "\n"]) + text + rng.choice(["", " ", "\n", "x", " {}", "\t\r\n"])
        if rng.random() < 0.15:
            text = mutate(rng, text)
        fn = rng.choice(FUNCTIONS)
        if fn in ("manifest_set_property", "manifest_add_reference"):
            args = [text, rng.choice(KEYS + SAFE_KEYS + ["mood", "mood", "a"]), rng.choice(VALUES)]
        elif fn == "manifest_set_representation":
            args = [text, rng.choice(KEYS), "h", "png"] + rng.choice([[], ["u"], ["u", "hero"], [None, "t"]])
        else:
            args = [text]
        out.append([fn, args])
    return out


# ---------------------------------------------------------------------------------------------------
# Running

def run(pkg, case_file, out_file):
    sys.path.insert(0, pkg)
    from kiv_sdk import _native as native  # noqa: E402
    with open(case_file, encoding="utf-8", errors="surrogatepass") as f, open(out_file, "w") as out:
        for line in f:
            fn, args = json.loads(line)
            try:
                result = ["ok", getattr(native, fn)(*args)]
            except BaseException as e:  # noqa: BLE001 - the type is what is compared
                result = ["error", type(e).__name__, str(e)]
            out.write(json.dumps(result) + "\n")


def main():
    if sys.argv[1] == "--run":
        run(*sys.argv[2:5])
        return
    old, new = sys.argv[1], sys.argv[2]
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    sys.path.insert(0, old)  # the benchmarks' manifests come with an import of the module
    all_cases = cases(n, seed)
    with tempfile.TemporaryDirectory() as tmp:
        case_file = os.path.join(tmp, "cases.jsonl")
        with open(case_file, "w", encoding="utf-8", errors="surrogatepass") as f:
            for c in all_cases:
                f.write(json.dumps(c) + "\n")
        outs = []
        for i, pkg in enumerate((old, new)):
            out_file = os.path.join(tmp, f"out{i}.jsonl")
            subprocess.run([sys.executable, __file__, "--run", pkg, case_file, out_file], check=True)
            with open(out_file) as f:
                outs.append([json.loads(line) for line in f])
    differ = 0
    errors = 0
    for c, a, b in zip(all_cases, *outs):
        errors += a[0] == "error"
        if a != b:
            differ += 1
            if differ <= 10:
                print("DIFFERENT:", json.dumps(c)[:400])
                print("  old:", json.dumps(a)[:300])
                print("  new:", json.dumps(b)[:300])
    print(f"{len(all_cases)} cases ({errors} raising), {differ} different")
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
