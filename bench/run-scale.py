#!/usr/bin/env python3
"""What `make scale` runs once build-bench/ is built: the host's cost per
cabinet at 1, 10, 100 and 1,000 cabinets, side by side with the bare limit
in the same run (docs/performance.md).

For each count N of cabinets: vardex-sim serves N cabinets on loopback;
vardex-scale-baseline measures the bare round plus the 570 bare host calls
against the first of them; vardex-host polls all N as a site, once with no
rounds (what starting and stopping cost) and once with --rounds R at the
interval. The host is measured from outside: its CPU time (user and kernel,
every thread) from wait4's resource usage, its resident memory sampled from
/proc, its rounds on time from the summary event of every cabinet.

    bench/run-scale.py [BUILD_DIR] [--rounds R] [--cabinets 1,10,100,1000]
                       [--interval S] [--baseline-rounds B]
"""

import argparse
import json
import os
import resource
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

# The pool's threads at N cabinets: see "Threads" in docs/performance.md.
MAX_THREADS = 8
# How often the host's resident memory is read while it runs.
SAMPLE_SECONDS = 0.2


def fail(message):
    sys.exit(f"scale: {message}")


def raise_open_file_limit():
    """As far as the hard limit allows, for the host and everything it starts
    (the simulator raises its own)."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def threads_for(cabinets):
    return min(cabinets, MAX_THREADS)


class Simulator:
    """vardex-sim serving N cabinets on free ports, with the alarm flags the
    benchmarks' peer raises."""

    def __init__(self, build, cabinets, raised, workdir):
        self.out = workdir / "sim.out"
        self.err = workdir / "sim.err"
        command = [str(build / "vardex-sim"), "--cabinets", str(cabinets), "--port", "0"]
        for reg in raised:
            command += ["--set", f"{reg}=1"]
        with open(self.out, "w") as out, open(self.err, "w") as err:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=err)
        self.ports = self._wait_for_ports(cabinets)

    def _wait_for_ports(self, cabinets):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            lines = [line for line in self.out.read_text().splitlines()
                     if line.startswith("listening on ")]
            if len(lines) == cabinets:
                return [int(line.rsplit(":", 1)[1]) for line in lines]
            if self.process.poll() is not None:
                fail("the simulator ended: " + self.err.read_text().strip())
            time.sleep(0.1)
        self.stop()
        fail(f"the simulator did not announce {cabinets} ports within 30 s")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=10)


def write_site(directory, ports):
    """A site of one cabinet per port, each the bench's device (mode 1, every
    alarm point in the signal file of the site's directory)."""
    cabinets = [{"name": f"cabinet-{i + 1:04d}",
                 "device": {"appSetting": {"b_mode": 1},
                            "peer": {"address": "127.0.0.1", "port": port}}}
                for i, port in enumerate(ports)]
    site = directory / "site.json"
    site.write_text(json.dumps({"cabinets": cabinets}, indent=1) + "\n")
    return site


def read_status(pid):
    """VmRSS and VmHWM of a running process, in bytes; None once it is gone."""
    try:
        text = Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return None
    values = {}
    for line in text.splitlines():
        key, _, rest = line.partition(":")
        if key in ("VmRSS", "VmHWM"):
            values[key] = int(rest.split()[0]) * 1024
    return values if len(values) == 2 else None


class HostRun:
    """One vardex-host process, waited for with wait4 and sampled meanwhile."""

    def __init__(self, command, directory, timeout):
        self.directory = directory
        self.samples = []  # (seconds since start, VmRSS)
        self.peak_rss = 0
        started = time.monotonic()
        with open(directory / "host.err", "w") as err:
            process = subprocess.Popen(command, cwd=directory, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=err)
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid == process.pid:
                break
            elapsed = time.monotonic() - started
            if elapsed > timeout:
                process.kill()
                os.wait4(process.pid, 0)
                fail(f"the host ran longer than {timeout:.0f} s: {directory / 'host.err'}")
            values = read_status(process.pid)
            if values:
                self.samples.append((elapsed, values["VmRSS"]))
                self.peak_rss = max(self.peak_rss, values["VmHWM"])
            time.sleep(SAMPLE_SECONDS)
        process.returncode = os.waitstatus_to_exitcode(status)
        self.seconds = time.monotonic() - started
        self.cpu = usage.ru_utime + usage.ru_stime
        if process.returncode != 0:
            fail(f"the host ended with status {process.returncode}: "
                 + (directory / "host.err").read_text().strip()[-2000:])

    def settled_rss(self):
        """The median resident size over the last 40 % of the run, when every
        cabinet has been polled already."""
        tail = [rss for at, rss in self.samples if at >= 0.6 * self.seconds]
        if not tail:
            fail("the host ended before its memory could be read")
        return statistics.median(tail)


def read_summaries(events, cabinets, rounds):
    summaries = [json.loads(line) for line in events.read_text().splitlines() if line]
    summaries = [event for event in summaries if event.get("event") == "summary"]
    if len(summaries) != cabinets:
        fail(f"{events}: {len(summaries)} summary events for {cabinets} cabinets")
    for summary in summaries:
        if summary["rounds"] != rounds or summary["completed"] != rounds:
            fail(f"{events}: cabinet {summary['cabinet']} completed {summary['completed']} "
                 f"of {summary['rounds']} rounds, {rounds} asked for")
    return summaries


def baseline(build, port, rounds):
    """CPU per round of the bare round plus the 570 bare host calls."""
    output = subprocess.run(
        [str(build / "vardex-scale-baseline"), "--peer", f"127.0.0.1:{port}",
         "--rounds", str(rounds)], check=True, capture_output=True, text=True).stdout
    figures = dict(line.split() for line in output.splitlines())
    return float(figures["baseline_cpu_per_round_us"])


def device_heap_polling_bytes(build, out):
    """The bench's device_heap benchmark: what one polling device holds."""
    result = out / "device_heap.json"
    bench = subprocess.run([str(build / "vardex-bench"), "--benchmark_filter=^device_heap/",
                            f"--benchmark_out={result}", "--benchmark_out_format=json"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if bench.returncode != 0:
        fail("vardex-bench: " + bench.stderr.strip())
    runs = json.loads(result.read_text() or "{}").get("benchmarks", [])
    for run in runs:
        if run.get("error_occurred"):
            fail("device_heap: " + run.get("error_message", ""))
        return int(run["device_heap_polling_bytes"])
    fail("device_heap gave no result")


def measure(build, out, cabinets, args, raised):
    directory = out / f"{cabinets}"
    directory.mkdir()
    # The signal file every cabinet of the site loads (its workdir is the
    # site file's directory).
    subprocess.run([str(build / "vardex-scale-baseline"), "--signal-file", str(directory)],
                   check=True)
    sim = Simulator(build, cabinets, raised, directory)
    try:
        site = write_site(directory, sim.ports)
        base_us = baseline(build, sim.ports[0], args.baseline_rounds)
        host = [str(build / "vardex-host"), "--site", str(site),
                "--threads", str(threads_for(cabinets)), "--interval", str(args.interval)]
        margin = 120 + cabinets * 0.05
        # Loading the plugin, Init and InitSetting of every cabinet, the
        # summary and the exit: what the polling rounds are measured without.
        start = HostRun(host + ["--rounds", "0"], directory, margin)
        events = directory / "events.jsonl"
        run = HostRun(host + ["--rounds", str(args.rounds), "--events", str(events),
                              "--events-only", "summary"],
                      directory, args.rounds * args.interval + margin)
        summaries = read_summaries(events, cabinets, args.rounds)
    finally:
        sim.stop()
    # The plugin's lines (its settings dump of every cabinet) are not kept.
    plugin_log = directory / "vardex306m_3.log"
    plugin_log_bytes = plugin_log.stat().st_size if plugin_log.exists() else 0
    plugin_log.unlink(missing_ok=True)
    rounds = cabinets * args.rounds
    per_round_us = (run.cpu - start.cpu) / rounds * 1e6
    return {
        "cabinets": cabinets,
        "threads": threads_for(cabinets),
        "baseline_us": base_us,
        "cpu_per_round_us": per_round_us,
        "ratio": per_round_us / base_us,
        "start_cpu_per_cabinet_us": start.cpu / cabinets * 1e6,
        "cpu_seconds": run.cpu,
        "seconds": run.seconds,
        "rss": run.settled_rss(),
        "peak_rss": run.peak_rss,
        "start_peak_rss": start.peak_rss,
        "plugin_log_bytes": plugin_log_bytes,
        "on_time": sum(s["onTime"] for s in summaries) / sum(s["rounds"] for s in summaries),
    }


def figures_of(results, heap_bytes, interval):
    lines = []

    def add(name, value, decimals):
        lines.append(f"{name} {value:.{decimals}f}")

    for r in results:
        n = r["cabinets"]
        add(f"scale_cpu_per_round_us_{n}", r["cpu_per_round_us"], 1)
        add(f"scale_baseline_cpu_per_round_us_{n}", r["baseline_us"], 1)
        add(f"scale_cpu_ratio_{n}", r["ratio"], 3)
        add(f"scale_start_cpu_per_cabinet_us_{n}", r["start_cpu_per_cabinet_us"], 1)
        add(f"scale_rss_bytes_{n}", r["rss"], 0)
        add(f"scale_rss_peak_bytes_{n}", r["peak_rss"], 0)
        add(f"scale_rss_start_bytes_{n}", r["start_peak_rss"], 0)
        add(f"rounds_on_time_{n}", r["on_time"], 3)
    first, last = results[0], results[-1]
    if last["cabinets"] > first["cabinets"]:
        add("scale_rss_per_cabinet_bytes",
            (last["rss"] - first["rss"]) / (last["cabinets"] - first["cabinets"]), 0)
    add("device_heap_polling_bytes", heap_bytes, 0)
    # Derived, not measured: the interval over one cabinet's CPU per round at
    # the largest site.
    add("scale_max_cabinets_one_core", interval * 1e6 / last["cpu_per_round_us"], 0)
    return lines


def plot(out, results, heap_bytes):
    data = out / "scale.dat"
    with open(data, "w") as f:
        f.write("# cabinets host_cpu_per_round_us baseline_cpu_per_round_us rss_per_cabinet_kib "
                "device_heap_polling_kib\n")
        for r in results:
            f.write(f"{r['cabinets']} {r['cpu_per_round_us']:.1f} {r['baseline_us']:.1f} "
                    f"{r['rss'] / r['cabinets'] / 1024:.1f} {heap_bytes / 1024:.1f}\n")
    png = out / "performance-scale.png"
    subprocess.run(["gnuplot", "-e", f"data='{data}'; png='{png}'",
                    str(Path(__file__).with_name("plot-scale.gp"))], check=True)
    return png


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default="build-bench", type=Path)
    parser.add_argument("--rounds", type=int, default=3, help="rounds per cabinet")
    parser.add_argument("--cabinets", default="1,10,100,1000", help="comma-separated counts")
    parser.add_argument("--interval", type=float, default=10, help="seconds between rounds")
    parser.add_argument("--baseline-rounds", type=int, default=1000,
                        help="bare rounds per measurement of the limit")
    args = parser.parse_args()
    counts = sorted(int(n) for n in args.cabinets.split(","))
    if args.rounds < 1 or not counts or counts[0] < 1:
        fail("--rounds and every count of --cabinets start at 1")

    raise_open_file_limit()
    build = args.build.resolve()
    out = build / "scale-results"
    subprocess.run(["rm", "-rf", str(out)], check=True)
    out.mkdir()
    raised = subprocess.run([str(build / "vardex-scale-baseline"), "--raised-alarms"],
                            check=True, capture_output=True, text=True).stdout.split()

    results = []
    for n in counts:
        print(f"scale: {n} cabinet(s), {threads_for(n)} thread(s), {args.rounds} round(s) "
              f"each at {args.interval:g} s", flush=True)
        results.append(measure(build, out, n, args, raised))
    heap_bytes = device_heap_polling_bytes(build, out)
    lines = figures_of(results, heap_bytes, args.interval)
    (out / "figures.txt").write_text("\n".join(lines) + "\n")
    (out / "results.json").write_text(json.dumps(results, indent=1) + "\n")
    png = plot(out, results, heap_bytes)

    print()
    print("figures (docs/performance.md):")
    print("\n".join(lines))
    print(f"(also in {out / 'figures.txt'}; the plot in {png})")


if __name__ == "__main__":
    main()
