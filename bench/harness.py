"""Tiny timing harness: best-of-N timings of a module call beside what a Python user would otherwise write."""
import time


def best_time(fn, number, repeat=5):
    """Best wall time of `number` calls of fn, over `repeat` rounds."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, time.perf_counter() - start)
    return best


def compare(label, ours, theirs, number, repeat=5):
    """Prints calls per second of both and the ratio (>1 means ours is faster)."""
    t_ours = best_time(ours, number, repeat)
    t_theirs = best_time(theirs, number, repeat)
    print(f"{label:<48} ours {number / t_ours:>12,.0f}/s   python {number / t_theirs:>12,.0f}/s   "
          f"ratio {t_theirs / t_ours:6.2f}x")
    return t_theirs / t_ours


def compare_interleaved(label, ours, peers, number, repeat=9):
    """Best times of ours and each peer (a dict of name to function), taken in turn round by round so that
    a change in the machine's load falls on all alike. Prints microseconds per call and the ratios (>1
    means ours is faster); returns the ratios by peer name."""
    best = {name: float("inf") for name in ("ours", *peers)}
    fns = {"ours": ours, **peers}
    for _ in range(repeat):
        for name, fn in fns.items():
            start = time.perf_counter()
            for _ in range(number):
                fn()
            best[name] = min(best[name], time.perf_counter() - start)
    ratios = {name: best[name] / best["ours"] for name in peers}
    peer_text = "   ".join(f"{name} {best[name] / number * 1e6:7.2f} us ({ratios[name]:5.2f}x)" for name in peers)
    print(f"{label:<58} ours {best['ours'] / number * 1e6:7.2f} us   {peer_text}")
    return ratios
