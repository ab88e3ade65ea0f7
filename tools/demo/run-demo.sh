#!/usr/bin/env bash
# The demonstration behind `make demo`: the simulator on a free loopback
# port with four alarms raised, and vardex-host polling it three times.
#   tools/demo/run-demo.sh [build dir] [vardex-host options...]
# What the run wrote (the plugin's log, the events) stays in <build>/demo/
# for a look afterwards; the next demo starts it afresh.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build}" && pwd)
shift || true
# shellcheck source=../sim/listening-port.sh
. "$top/tools/sim/listening-port.sh"
work="$build/demo"
rm -rf "$work"
mkdir -p "$work"
shown=${work#"$PWD"/}
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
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
# there, which the start-up line names. Options given to make demo as
# ARGS come last.
status=0
(cd "$work" && "$build/vardex-host" --config "$work/config.json" --workdir "$top/examples/demo" \
    --rounds 3 --interval 1 --events "$work/events.jsonl" "$@") || status=$?
kill "$sim_pid"
wait "$sim_pid" || true
sim_pid=
echo "demo: simulator stopped"

events="$work/events.jsonl"
if [ ! -s "$events" ]; then
    echo "demo: vardex-host ended with status $status before it polled (its lines above say why)"
    exit "$status"
fi
count() { grep -c "\"event\":\"$1\"" "$events" || true; }
records=$(count publish)
reports=$(count check_bool)
points=$(grep -o '"event":"check_bool".*"texts":\["[^"]*"' "$events" | sed 's/.*\["//' | sort -u | wc -l)
# The last round's reports: one for each configured point.
raised=$(grep '"event":"check_bool"' "$events" | tail -n "$points" | grep -c '"state":true' || true)
echo "demo: $records records published, one a round; $reports alarm point reports to the" \
    "site host, one a round for each of the $points points the signal file configures" \
    "($raised of them raised in the last)"
if [ -f "$work/vardex306m_3.log" ]; then
    echo "demo: kept in $shown/: the plugin's log vardex306m_3.log" \
        "($(wc -l <"$work/vardex306m_3.log") lines), the events events.jsonl"
else
    echo "demo: kept in $shown/: the events events.jsonl (the plugin's lines were shown above)"
fi
cat <<EOF
demo: to try next:
  make demo ARGS=-v                 the plugin's lines on the terminal too
  make demo ARGS="--show alarms"    every alarm point's state after each round
  build/vardex-sim --port 1502 &    a cabinet that stays up, for:
    build/vardex-host --config examples/demo/config.json --workdir examples/demo --check
                                    the files checked, nothing polled
    build/vardex-host --config examples/demo/config.json --workdir examples/demo --http 8080
                                    the status page at http://127.0.0.1:8080/ (Ctrl-C stops)
  README.md, "Running the host against a real cabinet", for a real cabinet and a whole site
EOF
exit "$status"
