# Sourced by the scripts that start vardex-sim with --port 0 (make demo,
# make bench).
# sim_listening_port OUT ERR PID [COUNT]: waits up to 10 s for the
# simulator's "listening on ADDRESS:PORT" lines in the file OUT, one per
# cabinet, and prints the ports of the first COUNT cabinets (default 1), one
# a line. Fails, with the simulator's errors from the file ERR, when the
# simulator (process PID) ends first, or when the lines never come.
sim_listening_port() {
    local out=$1 err=$2 pid=$3 count=${4:-1} ports=
    for _ in $(seq 100); do
        ports=$(awk -v n="$count" '/^listening on [0-9.]*:[0-9]*$/ {
            sub(/.*:/, ""); print; if (++k == n) exit }' "$out")
        if [ -n "$ports" ] && [ "$(printf '%s\n' "$ports" | wc -l)" -eq "$count" ]; then
            printf '%s\n' "$ports"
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
