#!/usr/bin/env bash
# One step of a make target, said in one line:
#   build-step.sh packages <package>...            install the missing Debian packages
#   build-step.sh configure <build dir> <cmake option>...
#   build-step.sh build <build dir> <what> [<target>]   (no target: everything)
#   build-step.sh run <what> <command> <argument>...
# Only a warning or an error shows more: compiler and make messages as they
# come; the whole output of CMake or apt-get when it fails. V=1 (or CMake's
# VERBOSE=1) shows every step's whole output, as the tools print it.
set -euo pipefail

ensure=$(dirname "$0")/ensure-debian-packages.sh
verbose=${V:-}${VERBOSE:-}
[ "$verbose" = 0 ] && verbose=
# On a terminal the build's progress line is rewritten in place.
terminal=
[ -t 1 ] && terminal=1

say() {
    echo "==> $*"
}

# Runs the command with its output kept aside; shows it only on failure.
quietly() {
    local log status=0
    log=$(mktemp)
    "$@" >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$log" >&2
        echo "==> failed (exit status $status): $*" >&2
    fi
    rm -f "$log"
    return "$status"
}

packages() {
    if [ -n "$verbose" ]; then
        exec "$ensure" "$@"
    fi
    local missing
    missing=$("$ensure" --missing "$@")
    if [ -z "$missing" ]; then
        say "Debian packages: the $# needed are installed"
        return
    fi
    say "installing Debian packages: $missing"
    # sudo asks for its password on the terminal, not through the output.
    quietly "$ensure" "$@"
}

configure() {
    local dir=$1
    shift
    if [ -n "$verbose" ]; then
        exec cmake -S . -B "$dir" "$@"
    fi
    say "configuring $dir/"
    local log status=0
    log=$(mktemp)
    cmake -S . -B "$dir" "$@" >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$log" >&2
    else
        # CMake's warnings; its "-- " lines are the routine.
        grep -v -e '^-- ' -e '^$' "$log" || true
    fi
    rm -f "$log"
    return "$status"
}

# The routine lines of a Makefile build: progress, directories, dependency
# scans, and CMake re-running itself when a CMakeLists.txt changed.
routine='^(\[ *[0-9]+%\] |g?make(\[[0-9]+\])?: (Entering|Leaving) directory|Scanning dependencies of target |Consolidate compiler generated dependencies of target |-- )'

build() {
    local dir=$1 what=$2
    shift 2
    local command=(cmake --build "$dir" -j"${JOBS:-2}")
    [ $# -gt 0 ] && command+=(--target "$@")
    if [ -n "$verbose" ]; then
        exec "${command[@]}"
    fi
    local start=$SECONDS percent=0 built=0 open="" line status_file status
    status_file=$(mktemp)
    if [ -n "$terminal" ]; then
        printf '==> building %s: %3d%%' "$what" 0
        open=1
    else
        say "building $what"
    fi
    while IFS= read -r line; do
        if [[ $line =~ $routine ]]; then
            if [[ $line =~ ^\[\ *([0-9]+)%\]\ (.*) ]]; then
                percent=${BASH_REMATCH[1]}
                [[ ${BASH_REMATCH[2]} == "Built target "* ]] && built=$((built + 1))
                if [ -n "$terminal" ]; then
                    printf '\r==> building %s: %3d%% (%d built)' "$what" "$percent" "$built"
                    open=1
                fi
            fi
            continue
        fi
        if [ -n "$open" ]; then
            echo
            open=
        fi
        printf '%s\n' "$line"
    done < <(
        status=0
        "${command[@]}" 2>&1 || status=$?
        echo "$status" >"$status_file"
    )
    status=$(cat "$status_file")
    rm -f "$status_file"
    if [ "$status" -ne 0 ]; then
        [ -n "$open" ] && echo
        echo "==> building $what failed (exit status $status)" >&2
        return "$status"
    fi
    [ -n "$open" ] && printf '\r\033[K'
    say "built $what: $built targets in $((SECONDS - start)) s"
}

run() {
    local what=$1
    shift
    [ -z "$verbose" ] && say "$what"
    exec "$@"
}

case ${1:-} in
packages | configure | build | run)
    step=$1
    shift
    "$step" "$@"
    ;;
*)
    echo "usage: $0 packages <package>... | configure <dir> <option>... |" \
         "build <dir> <what> [<target>] | run <what> <command>..." >&2
    exit 2
    ;;
esac
