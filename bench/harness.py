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
