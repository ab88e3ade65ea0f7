#!/usr/bin/env bash
# What `make bench` runs once build-bench/ is built: the benchmarks (the
# plugin against the limit, side by side, repeated and interleaved), one
# round of each side under callgrind against vardex-sim in a process of its
# own, the stripped plugin; then one line per figure.
#   bench/run-bench.sh [BUILD_DIR] [REPETITIONS]
set -euo pipefail
# shellcheck source=../tools/sim/listening-port.sh
. "$(dirname "$0")/../tools/sim/listening-port.sh"

build=${1:-build-bench}
repetitions=${2:-30}
out=$build/bench-results
mkdir -p "$out"
rm -f "$out"/*

# Repetitions in random order with those of the other benchmarks, so that a
# burst of load on a shared machine spreads over every benchmark; the
# figures are the medians.
"$build/vardex-bench" \
    --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/benchmarks.json" --benchmark_out_format=json

sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

"$build/vardex-sim" --port 0 >"$out/sim.out" 2>"$out/sim.err" </dev/null &
sim_pid=$!
if ! port=$(sim_listening_port "$out/sim.out" "$out/sim.err" "$sim_pid"); then
    echo "bench: the simulator did not start" >&2
    exit 1
fi

# Collection is off at start and on for the measured round only (client
# requests in vardex-bench): start-up, loading, settings and a first round
# are not counted. The peer's instructions belong to vardex-sim.
for side in plugin bare calls; do
    if ! valgrind --tool=callgrind --instr-atstart=no --collect-atstart=no \
        --callgrind-out-file="$out/callgrind.$side" \
        "$build/vardex-bench" --one-round=$side --peer=127.0.0.1:"$port" \
        >"$out/valgrind.$side.log" 2>&1; then
        cat "$out/valgrind.$side.log" >&2
        exit 1
    fi
done

kill "$sim_pid"
wait "$sim_pid" || true
sim_pid=

strip -o "$out/vardex306m_3.stripped.so" "$build/vardex306m_3.so"

echo
echo "figures (docs/performance.md):"
"$build/vardex-bench-figures" "$out/benchmarks.json" \
    "$out/callgrind.plugin" "$out/callgrind.bare" "$out/callgrind.calls" \
    "$out/vardex306m_3.stripped.so" | tee "$out/figures.txt"
