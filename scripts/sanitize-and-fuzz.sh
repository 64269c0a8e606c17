#!/usr/bin/env bash
# The core under AddressSanitizer and UndefinedBehaviorSanitizer, built with clang: runs the C++ tests,
# then each libFuzzer target under fuzz/ from its seed corpus for a fixed time (FUZZ_SECONDS, 30 by
# default), all targets side by side. Any finding (a sanitizer report, a crash, a broken round trip, a
# leak, a time-out) fails the run; the input that caused it is kept under $BUILD/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${SANITIZE_BUILD:-build/sanitize}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
JOBS=${JOBS:-$(nproc)}
CLANG_VERSION=19

bash scripts/setup-system.sh --with-clang
cmake -S . -B "$BUILD" -DCMAKE_C_COMPILER=clang-$CLANG_VERSION -DCMAKE_CXX_COMPILER=clang++-$CLANG_VERSION \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_BUILD_MODULE=OFF -DKIV_BUILD_TESTS=ON -DKIV_SANITIZE=ON \
    -DKIV_FUZZ=ON -DKIV_WERROR=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Clang 19 brings no symbolizer of its own; binutils' addr2line names the functions and lines in reports.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v addr2line >/dev/null; then
    export ASAN_SYMBOLIZER_PATH=$(command -v addr2line)
fi
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"

findings="$BUILD/findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$findings"
mkdir -p "$findings"
pids=()
targets=()
for src in fuzz/corpus/*/; do
    t=$(basename "$src")
    # The seeds are copied: what the fuzzer adds to its corpus stays out of the tree.
    cp -r "$src" "$work/$t"
    "$BUILD/fuzz/fuzz_$t" "$work/$t" -max_total_time="$FUZZ_SECONDS" -timeout=20 -rss_limit_mb=2048 \
        -max_len=4096 -print_final_stats=1 -artifact_prefix="$findings/$t-" >"$work/$t.log" 2>&1 &
    pids+=($!)
    targets+=("$t")
done
failed=0
for i in "${!pids[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then
        runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t.log" | grep -o '[0-9]*$' || echo "?")
        echo "fuzz $t: no finding in ${FUZZ_SECONDS}s ($runs runs)"
    else
        failed=1
        echo "fuzz $t: FINDING (input kept under $findings)"
        tail -n 40 "$work/$t.log"
    fi
done
if [ "$failed" -ne 0 ]; then
    echo "sanitizer and fuzz run: findings"
    exit 1
fi
echo "sanitizer and fuzz run: no findings"
