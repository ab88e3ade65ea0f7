#!/usr/bin/env bash
# Checks the first run of a new user: `make demo` into a clean build
# directory builds only the programs the demo runs (no test program, nothing
# else) and says at most a screenful of its own lines before the demo's.
#   tools/demo/check-demo-build.sh <build dir>     (removed first)
set -euo pipefail

dir=${1:?usage: $0 <build dir>}
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
screenful=24
# What is built besides the object files and static libraries: the
# programs, the plugin they load and the host framework's library.
expected="libvardexhost.so vardex-host vardex-points vardex-sim vardex306m_3.so"

rm -rf "$dir"
output=$(mktemp)
trap 'rm -f "$output"' EXIT

# As a person types it, not as part of another make's run.
status=0
env -u MAKELEVEL -u MAKEFLAGS -u MFLAGS make demo BUILD="$dir" >"$output" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    cat "$output"
    echo "$0: make demo failed (exit status $status)" >&2
    exit 1
fi

failed=0
# The demo's own lines start at the step that runs it.
own=$(sed '/^==> running the demo$/q' "$output" | wc -l)
if ! grep -qx '==> running the demo' "$output"; then
    echo "$0: make demo never said it runs the demo" >&2
    failed=1
elif [ "$own" -gt "$screenful" ]; then
    echo "$0: make demo printed $own lines of its own before the demo (at most $screenful):" >&2
    sed '/^==> running the demo$/q' "$output" >&2
    failed=1
fi

# Every executable or shared object in the build directory, apart from
# CMake's own compiler checks.
built=$(find "$dir" -path "$dir/CMakeFiles" -prune -o -type f \
            \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -printf '%P\n' | sort | tr '\n' ' ')
if [ "${built% }" != "$expected" ]; then
    echo "$0: make demo built \"${built% }\", not only \"$expected\"" >&2
    failed=1
fi

[ "$failed" -eq 0 ] || exit 1
echo "$0: make demo built only $expected and printed $own lines before the demo"
