# Sourced by the scripts that start vardex-sim with --port 0 (make demo,
# make bench).
# sim_listening_port OUT ERR PID: waits up to 10 s for the simulator's
# "listening on ADDRESS:PORT" line in the file OUT and prints the port.
# Fails, with the simulator's errors from the file ERR, when the simulator
# (process PID) ends first, or when the line never comes.
sim_listening_port() {
    local out=$1 err=$2 pid=$3 port=
    for _ in $(seq 100); do
        port=$(sed -n 's/^listening on [0-9.]*:\([0-9]*\)$/\1/p' "$out")
        if [ -n "$port" ]; then
            echo "$port"
            return 0
        fi
        if ! kill -0 "$pid" 2>/dev/null; then
            cat "$err" >&2
            return 1
        fi
        sleep 0.1
    done
    return 1
}
