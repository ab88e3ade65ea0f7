#!/usr/bin/env bash
# Runs each fuzz target of a fuzz build (cmake -DVARDEX_FUZZ=ON) for a time
# budget and prints how many inputs each one ran:
#   fuzz/run-fuzzers.sh <build-dir> <seconds> [target...]
# Seeds come from fuzz/corpus/<target>/. What a run adds to them, and the
# input of any failure, stay in the build directory
# (<build-dir>/fuzz-corpus/<target>/, <build-dir>/fuzz-artifacts/<target>/),
# never in the source tree. Fails when a target reports a crash, a leak, a
# sanitizer error, a broken check or an input running over 10 seconds.
set -euo pipefail

build=$(cd "$1" && pwd)
seconds=$2
shift 2
source_dir=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(signal_file config control cache peer_answers reentry)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

summary=()
failed=()
for target in "${targets[@]}"; do
    program=$build/fuzz/fuzz_$target
    corpus=$build/fuzz-corpus/$target
    artifacts=$build/fuzz-artifacts/$target
    log=$build/fuzz-artifacts/$target.log
    mkdir -p "$corpus" "$artifacts"
    dict=()
    case $target in
    signal_file) dict=(-dict="$source_dir/dict/ini.dict") ;;
    config | control) dict=(-dict="$source_dir/dict/json.dict") ;;
    esac
    echo "== fuzz_$target for ${seconds}s"
    # Paths are absolute: some targets change their working directory.
    # -close_fd_mask=1 silences the device's diagnostic lines on stdout.
    status=0
    "$program" "$corpus" "$source_dir/corpus/$target" \
        -max_total_time="$seconds" -timeout=10 -close_fd_mask=1 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "${dict[@]}" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    entries=$(find "$corpus" -type f | wc -l)
    if [ "$status" -ne 0 ]; then
        failed+=("$target")
        echo "fuzz_$target FAILED (exit $status); log: $log, inputs: $artifacts/"
        grep -E 'ERROR|SUMMARY|fuzz check failed|runtime error|Test unit written' "$log" | head -n 20 || true
    fi
    summary+=("$(printf '%-14s %10s runs %8s/s %6s corpus entries' "$target" "${runs:-?}" "${rate:-?}" "$entries")")
done

echo "== fuzz summary (${seconds}s per target)"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
    echo "failed: ${failed[*]}"
    exit 1
fi
