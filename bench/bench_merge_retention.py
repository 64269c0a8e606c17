"""What large merges leave behind: the memory a process holds after an edge_list merge_merge whose result is
dropped (resident and lazily free, right after the call and 10 s later), and the address space a sequence of
merges needs beyond its largest call alone (the least RLIMIT_AS under which it runs, found by bisection in
forked children of one fresh process).

Targets: after a call the process holds at most 64 MiB more than before it; a sequence needs at most 64 MiB
more address space than its largest call alone.
"""
import gc
import json
import os
import resource
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))

from kiv_sdk import _native as native  # noqa: E402

from bench_merge import SCHEMA, edge_list, texts  # noqa: E402
from bench_merge_memory import resident as status  # noqa: E402

MIB = 1 << 20
STEP = 8 * MIB
BIG, MID = 1_280_000, 640_000


def lazy_free():
    with open("/proc/self/smaps_rollup") as f:
        for line in f:
            if line.startswith("LazyFree:"):
                return int(line.split()[1]) * 1024
    return 0


def merge(docs):
    native.merge_merge(SCHEMA, *docs)


def runs_under(limit, calls):
    """Whether `calls` all run in a forked child whose address space is limited to `limit` bytes."""
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            for docs in calls:
                merge(docs)
            code = 0
        except MemoryError:
            pass
        finally:
            os._exit(code)
    _, st = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(st) == 0


def least_address_space(calls):
    lo, hi = status("VmSize"), status("VmSize") + 4096 * MIB
    while hi - lo > STEP:
        mid = (lo + hi) // 2
        if runs_under(mid, calls):
            hi = mid
        else:
            lo = mid
    return hi


def main():
    big, mid = texts(edge_list, BIG), texts(edge_list, MID)
    gc.collect()

    # First, while this process has not merged yet: its children start as a fresh process would.
    alone = least_address_space([big])
    print(f"one {BIG:,}-item merge alone needs {(alone - status('VmSize')) / MIB:.0f} MiB of address space "
          f"beyond the loaded inputs", flush=True)
    worst = 0
    for name, calls in (("big, big", [big, big]), ("big, mid, big", [big, mid, big]), ("mid, big", [mid, big])):
        extra = least_address_space(calls) - alone
        worst = max(worst, extra)
        print(f"{name:<14} needs {extra / MIB:+.0f} MiB beyond the big call alone (+-{STEP // MIB} MiB)", flush=True)

    # Held after the call: resident size and lazily free memory against the same before the call.
    before_rss, before_lazy = status("VmRSS"), lazy_free()
    merge(big)
    gc.collect()
    after = (status("VmRSS") - before_rss, lazy_free() - before_lazy)
    time.sleep(10)
    later = (status("VmRSS") - before_rss, lazy_free() - before_lazy)
    print(f"after one {BIG:,}-item edge_list merge: resident +{after[0] / MIB:.0f} MiB "
          f"(lazily free {after[1] / MIB:.0f} MiB); 10 s later +{later[0] / MIB:.0f} MiB "
          f"(lazily free {later[1] / MIB:.0f} MiB)", flush=True)
    held = max(after[0], later[0])
    print(f"held after a call: {held / MIB:.0f} MiB (target <= 64) {'met' if held <= 64 * MIB else 'NOT met'}")
    print(f"address space beyond the largest call: {worst / MIB:.0f} MiB (target <= 64) "
          f"{'met' if worst <= 64 * MIB else 'NOT met'}")


if __name__ == "__main__":
    t0 = time.perf_counter()
    main()
    print(f"({time.perf_counter() - t0:.1f} s)")
