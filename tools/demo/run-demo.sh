#!/usr/bin/env bash
# The demonstration behind `make demo`: the simulator on a free loopback
# port with four alarms raised, and vardex-host polling it three times.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build}" && pwd)
# shellcheck source=../sim/listening-port.sh
. "$top/tools/sim/listening-port.sh"
work=$(mktemp -d)
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Raised: main circuit 1 U1 over limit (1695), breaker 1QF1 open (1909),
# unit 1 high pressure (2702), unit 3 fan 12 fault (3463).
"$build/vardex-sim" --port 0 --set 1695=1 --set 1909=1 --set 2702=1 --set 3463=1 \
    >"$work/sim.out" 2>"$work/sim.err" </dev/null &
sim_pid=$!

if ! port=$(sim_listening_port "$work/sim.out" "$work/sim.err" "$sim_pid"); then
    echo "demo: the simulator did not start" >&2
    exit 1
fi
echo "demo: simulator (pid $sim_pid) listening on 127.0.0.1:$port"

sed "s/\"port\": *[0-9]*/\"port\": $port/" "$top/examples/demo/config.json" >"$work/config.json"
echo "demo: vardex-host, 3 rounds one second apart; alarms and rounds are reported below"
# Started in the demo's own directory: the plugin's lines go to the log
# there, which the start-up line names.
(cd "$work" && "$build/vardex-host" --config "$work/config.json" --workdir "$top/examples/demo" \
    --rounds 3 --interval 1 --events "$work/events.jsonl")

echo "demo: $(grep -c '"event":"publish"' "$work/events.jsonl") records published," \
    "$(grep -c '"event":"check_bool"' "$work/events.jsonl") alarm point reports;" \
    "the plugin wrote $(wc -l <"$work/vardex306m_3.log") lines of its own (-v shows them)"
kill "$sim_pid"
wait "$sim_pid" || true
sim_pid=
echo "demo: simulator stopped"
