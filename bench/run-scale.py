#!/usr/bin/env python3
"""What `make scale` runs once build-bench/ is built: the host's cost per
cabinet, counted in instructions at 10 and 100 cabinets and timed in CPU at
1, 10, 100 and 1,000, each beside the bare limit measured the same way in
the same run (docs/performance.md).

The steady measure: vardex-host polls a site of N cabinets under callgrind
twice, once for R1 and once for R2 rounds per cabinet; the difference of
the two counts over N x (R2 - R1) rounds is the host's whole round (every
thread, the device's own calls among them), start-up and exit cancelled.
vardex-scale-baseline, also under callgrind and differenced the same way,
gives the limit: the bare round plus the 570 bare host calls; measured
again with its rounds on a thread of their own, it shows what libc's calls
cost any host that has threads. The simulator runs natively beside them.

The CPU measure: for each count N, vardex-sim serves N cabinets on
loopback, vardex-scale-baseline times the limit against the first of
them, and vardex-host polls all N as a site. Its CPU time (user and
kernel, every thread) and the simulator's are read from their process
CPU clocks at two moments a whole number of intervals apart, once every
cabinet is polling and before any stops: that window holds that many
rounds of every cabinet. The largest site is run three times.

    bench/run-scale.py [BUILD_DIR] [--cabinets 1,10,100,1000] [--rounds W]
                       [--interval S] [--large-interval S] [--runs K]
                       [--instr-cabinets 10,100] [--baseline-rounds B]
"""

import argparse
import concurrent.futures
import json
import math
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
# The CPU window opens this share of an interval after the first rounds'
# interval, so that a first round running late is not in it.
WINDOW_OFFSET = 0.25
# The line the device writes once every round, which the host appends to the
# plugin's log as it comes, a write(2) per line.
ROUND_LINE = b"rvSize is "
# Rounds the two callgrind runs of a site differ by, over all cabinets.
INSTR_ROUNDS = 200
# Bare rounds the two callgrind runs of the limit differ by.
INSTR_BASELINE_ROUNDS = 200


def fail(message):
    sys.exit(f"scale: {message}")


def raise_open_file_limit():
    """The soft limit of open files up to the hard limit, for the host and
    everything it starts (the simulator also raises its own)."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


def threads_for(cabinets):
    return min(cabinets, MAX_THREADS)


def cpu_seconds(pid):
    """The process CPU clock of another process (clock_getcpuclockid):
    user and kernel time of all its threads, those ended included, in
    nanoseconds' resolution."""
    return time.clock_gettime(((~pid) << 3) | 2)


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
        deadline = time.monotonic() + 30 + cabinets * 0.01
        while time.monotonic() < deadline:
            lines = [line for line in self.out.read_text().splitlines()
                     if line.startswith("listening on ")]
            if len(lines) == cabinets:
                return [int(line.rsplit(":", 1)[1]) for line in lines]
            if self.process.poll() is not None:
                fail("the simulator ended: " + self.err.read_text().strip())
            time.sleep(0.1)
        self.stop()
        fail(f"the simulator did not announce {cabinets} ports in time")

    def cpu(self):
        return cpu_seconds(self.process.pid)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=30)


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


def prepare_site(build, directory, sim_ports):
    # The signal file every cabinet of the site loads (its workdir is the
    # site file's directory).
    subprocess.run([str(build / "vardex-scale-baseline"), "--signal-file", str(directory)],
                   check=True)
    return write_site(directory, sim_ports)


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


def host_command(build, site, cabinets, interval, rounds, directory):
    return [str(build / "vardex-host"), "--site", str(site), "--threads",
            str(threads_for(cabinets)), "--interval", f"{interval:g}", "--rounds", str(rounds),
            "--events", str(directory / "events.jsonl"), "--events-only", "summary"]


def read_summaries(events, cabinets, rounds, complete=True):
    """The summary event of every cabinet, each having polled the rounds
    asked for; complete: each round completed too."""
    summaries = [json.loads(line) for line in events.read_text().splitlines() if line]
    summaries = [event for event in summaries if event.get("event") == "summary"]
    if len(summaries) != cabinets:
        fail(f"{events}: {len(summaries)} summary events for {cabinets} cabinets")
    for summary in summaries:
        if summary["rounds"] != rounds or (complete and summary["completed"] != rounds):
            fail(f"{events}: cabinet {summary['cabinet']} completed {summary['completed']} "
                 f"of {summary['rounds']} rounds, {rounds} asked for")
    return summaries


def pid_written(pid_file):
    """The host creates its pid file at the start and writes its process id
    into it once every device has started."""
    try:
        return pid_file.read_text().strip().isdigit()
    except OSError:
        return False


def count_round_lines(log, start, end):
    """The device's round lines in bytes start to end of the plugin's log."""
    count = 0
    with open(log, "rb") as f:
        f.seek(start)
        tail = b""
        remaining = end - start
        while remaining > 0:
            chunk = f.read(min(remaining, 1 << 24))
            if not chunk:
                break
            remaining -= len(chunk)
            text = tail + chunk
            count += text.count(ROUND_LINE)
            tail = text[-(len(ROUND_LINE) - 1):]
    return count


def drop_plugin_log(directory):
    """The plugin's lines (its settings dump of every cabinet) are not kept;
    their size is."""
    plugin_log = directory / "vardex306m_3.log"
    size = plugin_log.stat().st_size if plugin_log.exists() else 0
    plugin_log.unlink(missing_ok=True)
    return size


# --- the steady measure: instructions under callgrind -----------------------

def callgrind(command, out_file, log, cwd):
    """Runs command under callgrind and returns the instructions it counted
    (Ir), every thread summed."""
    with open(log, "w") as err:
        run = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}",
                              *command], cwd=cwd, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=err)
    if run.returncode != 0:
        fail(f"{command[0]} under callgrind ended with status {run.returncode}: {log}")
    for line in out_file.read_text().splitlines():
        if line.startswith("totals:") or line.startswith("summary:"):
            return int(line.split()[1])
    fail(f"{out_file}: no totals")


def instr_rounds_for(cabinets):
    """R1 and R2 rounds per cabinet, and the interval under callgrind: the
    first round (first-use work) is in both runs, and the two differ by about
    INSTR_ROUNDS rounds in all; the interval grows with the site so that
    the rounds stay spread out as at a real site although callgrind runs the
    host's threads one at a time, about 50 times slower."""
    extra = max(2, math.ceil(INSTR_ROUNDS / cabinets))
    return 1, 1 + extra, max(1.0, cabinets / 20)


def instr_site(build, out, cabinets, raised):
    """The host's whole round at a site of N cabinets, in instructions."""
    first, second, interval = instr_rounds_for(cabinets)
    runs = {}
    sims = []
    try:
        # The two runs at once, each with a simulator of its own: callgrind
        # runs a program's threads on one core, so the two take the two
        # cores; counts do not depend on the load.
        jobs = []
        for rounds in (first, second):
            directory = out / f"instr-{cabinets}-{rounds}"
            directory.mkdir()
            sim = Simulator(build, cabinets, raised, directory)
            sims.append(sim)
            site = prepare_site(build, directory, sim.ports)
            command = host_command(build, site, cabinets, interval, rounds, directory)
            jobs.append((rounds, directory, command))
        with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
            counted = {rounds: pool.submit(callgrind, command, directory / "callgrind.out",
                                           directory / "host.err", directory)
                       for rounds, directory, command in jobs}
            for rounds, future in counted.items():
                runs[rounds] = future.result()
        on_time = []
        for rounds, directory, _ in jobs:
            summaries = read_summaries(directory / "events.jsonl", cabinets, rounds)
            on_time.append(sum(s["onTime"] for s in summaries) / (cabinets * rounds))
            drop_plugin_log(directory)
    finally:
        for sim in sims:
            sim.stop()
    per_round = (runs[second] - runs[first]) / (cabinets * (second - first))
    return {"cabinets": cabinets, "rounds": [first, second], "interval": interval,
            "instr": [runs[first], runs[second]], "instr_per_round": per_round,
            "on_time": min(on_time)}


def instr_limit(build, out, raised, threaded=False):
    """The bare round plus the 570 bare host calls, in instructions;
    threaded: the same on a thread of its own, as a site host polls."""
    directory = out / ("instr-limit-threaded" if threaded else "instr-limit")
    directory.mkdir()
    sim = Simulator(build, 1, raised, directory)
    try:
        counts = {}
        for rounds in (1, 1 + INSTR_BASELINE_ROUNDS):
            command = [str(build / "vardex-scale-baseline"), "--peer",
                       f"127.0.0.1:{sim.ports[0]}", "--rounds", str(rounds)]
            if threaded:
                command.append("--threaded")
            counts[rounds] = callgrind(command, directory / f"callgrind.{rounds}",
                                       directory / f"valgrind.{rounds}.log", directory)
    finally:
        sim.stop()
    return (counts[1 + INSTR_BASELINE_ROUNDS] - counts[1]) / INSTR_BASELINE_ROUNDS


# --- the CPU measure: a window of whole intervals ---------------------------

def baseline(build, port, rounds):
    """CPU per round of the bare round plus the 570 bare host calls."""
    output = subprocess.run(
        [str(build / "vardex-scale-baseline"), "--peer", f"127.0.0.1:{port}",
         "--rounds", str(rounds)], check=True, capture_output=True, text=True).stdout
    figures = dict(line.split() for line in output.splitlines())
    return float(figures["baseline_cpu_per_round_us"])


class HostRun:
    """One vardex-host process polling W + 2 rounds per cabinet. Its pid file
    appears when every device has started, just before the first round is
    due; the first rounds are spread over the first interval, the i-th of
    N cabinets due i/N of an interval after the first. The window opens
    WINDOW_OFFSET of an interval after the last cabinet's first round is due
    and closes W intervals later, before the last cabinet's last round is
    due: each cabinet has W rounds due in it. The rounds it held are
    counted: the device's round lines the plugin's log grew by, which holds
    when rounds run late too."""

    def __init__(self, command, directory, sim, cabinets, interval, window, timeout):
        pid_file = directory / "host.pid"
        plugin_log = directory / "vardex306m_3.log"

        def log_size():
            try:
                return plugin_log.stat().st_size
            except OSError:
                return 0

        pid_file.unlink(missing_ok=True)
        command = command + ["--pid-file", str(pid_file)]
        self.samples = []  # (seconds since start, VmRSS)
        self.window_rss = []
        self.peak_rss = 0
        self.start_rss = None
        self.start_cpu = None
        marks = {}
        started = time.monotonic()
        polling = None
        with open(directory / "host.err", "w") as err:
            process = subprocess.Popen(command, cwd=directory, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=err)
        next_sample = started
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid == process.pid:
                break
            now = time.monotonic()
            if now - started > timeout:
                process.kill()
                os.wait4(process.pid, 0)
                fail(f"the host ran longer than {timeout:.0f} s: {directory / 'host.err'}")
            if polling is None and pid_written(pid_file):
                polling = now
                self.start_cpu = cpu_seconds(process.pid)
                values = read_status(process.pid)
                self.start_rss = values["VmHWM"] if values else None
                opens = polling + ((cabinets - 1) / cabinets + WINDOW_OFFSET) * interval
                due = {"open": opens, "close": opens + window * interval}
            if polling is not None:
                for name, at in due.items():
                    if name not in marks and now >= at:
                        marks[name] = (now, cpu_seconds(process.pid), sim.cpu(), log_size())
            if now >= next_sample:
                values = read_status(process.pid)
                if values:
                    self.samples.append((now - started, values["VmRSS"]))
                    self.peak_rss = max(self.peak_rss, values["VmHWM"])
                    if "open" in marks and "close" not in marks:
                        self.window_rss.append(values["VmRSS"])
                next_sample = now + SAMPLE_SECONDS
            wake = next_sample
            if polling is not None:
                wake = min([wake] + [at for name, at in due.items() if name not in marks])
            time.sleep(max(0.0, min(wake - time.monotonic(), SAMPLE_SECONDS)))
        # 1: a round did not complete, which the summaries count.
        self.returncode = os.waitstatus_to_exitcode(status)
        if self.returncode not in (0, 1):
            fail(f"the host ended with status {self.returncode}: "
                 + (directory / "host.err").read_text().strip()[-2000:])
        if polling is None or len(marks) != 2:
            fail(f"the host ended before its window closed: {directory / 'host.err'}")
        self.seconds = time.monotonic() - started
        self.cpu = usage.ru_utime + usage.ru_stime
        (t0, host0, sim0, log0), (t1, host1, sim1, log1) = marks["open"], marks["close"]
        self.window_seconds = t1 - t0
        self.window_cpu = host1 - host0
        self.window_sim_cpu = sim1 - sim0
        self.window_due = cabinets * window
        self.window_rounds = count_round_lines(plugin_log, log0, log1) if plugin_log.exists() else 0
        if self.window_rounds == 0:
            print(f"scale: no round lines in {plugin_log}: the window's rounds taken as due "
                  f"({self.window_due})", flush=True)
            self.window_rounds = self.window_due
        if not self.window_rss:
            fail("the host's memory could not be read while it polled")

    def settled_rss(self):
        """The median resident size within the window, when every cabinet
        has been polled."""
        return statistics.median(self.window_rss)


def measure(build, out, cabinets, interval, window, runs, args, raised):
    """CPU and memory at a site of N cabinets: runs times W rounds in the
    window, one simulator for them all."""
    directory = out / f"{cabinets}"
    directory.mkdir()
    sim = Simulator(build, cabinets, raised, directory)
    results = []
    try:
        site = prepare_site(build, directory, sim.ports)
        for run_index in range(runs):
            base_us = baseline(build, sim.ports[0], args.baseline_rounds)
            rounds = window + 2
            command = host_command(build, site, cabinets, interval, rounds, directory)
            # Room for rounds running up to twice as long as due, and for the
            # start (about 10 ms of CPU per cabinet).
            margin = 120 + cabinets * 0.05
            run = HostRun(command, directory, sim, cabinets, interval, window,
                          2 * rounds * interval + margin)
            # A round that failed (the machine stalled for longer than the
            # response timeout) is counted, not a reason to lose the run.
            summaries = read_summaries(directory / "events.jsonl", cabinets, rounds,
                                       complete=False)
            (directory / "events.jsonl").rename(directory / f"events.{run_index + 1}.jsonl")
            (directory / "host.err").rename(directory / f"host.{run_index + 1}.err")
            per_round_us = run.window_cpu / run.window_rounds * 1e6
            results.append({
                "cabinets": cabinets,
                "run": run_index + 1,
                "threads": threads_for(cabinets),
                "interval": interval,
                "rounds": rounds,
                "window_rounds": run.window_rounds,
                "window_due": run.window_due,
                "window_seconds": run.window_seconds,
                "baseline_us": base_us,
                "cpu_per_round_us": per_round_us,
                "ratio": per_round_us / base_us,
                "sim_cpu_per_round_us": run.window_sim_cpu / run.window_rounds * 1e6,
                "host_cores": run.window_cpu / run.window_seconds,
                "sim_cores": run.window_sim_cpu / run.window_seconds,
                "start_cpu_per_cabinet_us": run.start_cpu / cabinets * 1e6,
                "cpu_seconds": run.cpu,
                "seconds": run.seconds,
                "rss": run.settled_rss(),
                "peak_rss": run.peak_rss,
                "start_peak_rss": run.start_rss or 0,
                "plugin_log_bytes": drop_plugin_log(directory),
                "rounds_total": sum(s["rounds"] for s in summaries),
                "on_time_total": sum(s["onTime"] for s in summaries),
                "completed_total": sum(s["completed"] for s in summaries),
            })
    finally:
        sim.stop()
    return results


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


# --- figures and the plot ---------------------------------------------------

def figures_of(instr, limit_instr, threaded_limit_instr, sites, heap_bytes, site_interval):
    lines = []

    def add(name, value, decimals):
        lines.append(f"{name} {value:.{decimals}f}")

    if limit_instr is not None:
        add("scale_limit_instr_per_round", limit_instr, 0)
    if threaded_limit_instr is not None:
        add("scale_limit_threaded_instr_per_round", threaded_limit_instr, 0)
    for r in instr:
        n = r["cabinets"]
        add(f"scale_host_instr_per_round_{n}", r["instr_per_round"], 0)
        add(f"scale_host_instr_ratio_{n}", r["instr_per_round"] / limit_instr, 3)
    if instr:
        add("scale_host_instr_ratio", instr[-1]["instr_per_round"] / limit_instr, 3)

    for runs in sites:
        n = runs[0]["cabinets"]
        several = len(runs) > 1
        for r in runs:
            suffix = f"_run{r['run']}" if several else ""
            add(f"scale_cpu_per_round_us_{n}{suffix}", r["cpu_per_round_us"], 1)
            add(f"scale_baseline_cpu_per_round_us_{n}{suffix}", r["baseline_us"], 1)
            add(f"scale_cpu_ratio_{n}{suffix}", r["ratio"], 3)
            add(f"scale_sim_cpu_per_round_us_{n}{suffix}", r["sim_cpu_per_round_us"], 1)
        if several:
            ratios = [r["ratio"] for r in runs]
            add(f"scale_cpu_ratio_{n}_max", max(ratios), 3)
            add(f"scale_cpu_ratio_{n}_spread", max(ratios) - min(ratios), 3)
        add(f"scale_host_cores_{n}", max(r["host_cores"] for r in runs), 3)
        add(f"scale_sim_cores_{n}", max(r["sim_cores"] for r in runs), 3)
        add(f"scale_start_cpu_per_cabinet_us_{n}",
            statistics.median(r["start_cpu_per_cabinet_us"] for r in runs), 1)
        add(f"scale_rss_bytes_{n}", statistics.median(r["rss"] for r in runs), 0)
        add(f"scale_rss_peak_bytes_{n}", max(r["peak_rss"] for r in runs), 0)
        add(f"scale_rss_start_bytes_{n}", max(r["start_peak_rss"] for r in runs), 0)
        add(f"rounds_on_time_{n}", sum(r["on_time_total"] for r in runs)
            / sum(r["rounds_total"] for r in runs), 3)
        add(f"rounds_completed_{n}", sum(r["completed_total"] for r in runs)
            / sum(r["rounds_total"] for r in runs), 4)
    first, last = sites[0], sites[-1]
    if last[0]["cabinets"] > first[0]["cabinets"]:
        add("scale_rss_per_cabinet_bytes",
            (statistics.median(r["rss"] for r in last) - statistics.median(r["rss"] for r in first))
            / (last[0]["cabinets"] - first[0]["cabinets"]), 0)
    add("device_heap_polling_bytes", heap_bytes, 0)
    # Derived, not measured: the site's interval over one cabinet's CPU per
    # round at the largest site, its dearest run.
    add("scale_max_cabinets_one_core",
        site_interval * 1e6 / max(r["cpu_per_round_us"] for r in last), 0)
    return lines


def plot(out, instr, limit_instr, threaded_limit_instr, sites, heap_bytes):
    instr_data = out / "scale-instr.dat"
    with open(instr_data, "w") as f:
        f.write("# cabinets host_instr_per_round limit_instr_per_round\n")
        for r in instr:
            f.write(f"{r['cabinets']} {r['instr_per_round']:.0f} {limit_instr:.0f}\n")
    rss_data = out / "scale-rss.dat"
    with open(rss_data, "w") as f:
        f.write("# cabinets rss_per_cabinet_kib device_heap_polling_kib\n")
        for runs in sites:
            n = runs[0]["cabinets"]
            rss = statistics.median(r["rss"] for r in runs)
            f.write(f"{n} {rss / n / 1024:.1f} {heap_bytes / 1024:.1f}\n")
    png = out / "performance-scale.png"
    largest = sites[-1][0]["cabinets"]
    subprocess.run(["gnuplot", "-e",
                    f"instr='{instr_data}'; rss='{rss_data}'; limit={limit_instr:.0f}; "
                    f"threaded={threaded_limit_instr:.0f}; "
                    f"largest={largest}; png='{png}'",
                    str(Path(__file__).with_name("plot-scale.gp"))], check=True)
    return png


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default="build-bench", type=Path)
    parser.add_argument("--cabinets", default="1,10,100,1000",
                        help="comma-separated counts; the largest is run --runs times")
    parser.add_argument("--rounds", type=int, default=20,
                        help="rounds per cabinet in each window at the largest site")
    parser.add_argument("--runs", type=int, default=3, help="runs at the largest site")
    parser.add_argument("--interval", type=float, default=10,
                        help="seconds between rounds at the smaller sites")
    parser.add_argument("--large-interval", type=float, default=None,
                        help="seconds between rounds at the largest site (default --interval)")
    parser.add_argument("--site-interval", type=float, default=10,
                        help="a site's interval, for scale_max_cabinets_one_core")
    parser.add_argument("--instr-cabinets", default="10,100",
                        help="comma-separated counts for callgrind; empty for none")
    parser.add_argument("--baseline-rounds", type=int, default=1000,
                        help="bare rounds per measurement of the limit's CPU")
    args = parser.parse_args()
    counts = sorted({int(n) for n in args.cabinets.split(",")})
    instr_counts = sorted({int(n) for n in args.instr_cabinets.split(",") if n})
    if args.rounds < 1 or args.runs < 1 or not counts or counts[0] < 1 \
            or (instr_counts and instr_counts[0] < 1):
        fail("--rounds, --runs and every count of cabinets start at 1")
    large_interval = args.large_interval or args.interval

    files = raise_open_file_limit()
    # The simulator: a listening socket per cabinet and one per connection.
    if files != resource.RLIM_INFINITY and files < 2 * counts[-1] + 64:
        fail(f"the hard limit of open files is {files}, {counts[-1]} cabinets need "
             f"{2 * counts[-1] + 64}: raise it (ulimit -Hn, limits.conf) and run again")
    build = args.build.resolve()
    out = build / "scale-results"
    subprocess.run(["rm", "-rf", str(out)], check=True)
    out.mkdir()
    raised = subprocess.run([str(build / "vardex-scale-baseline"), "--raised-alarms"],
                            check=True, capture_output=True, text=True).stdout.split()

    instr = []
    limit_instr = None
    threaded_limit_instr = None
    if instr_counts:
        print("scale: the limit under callgrind", flush=True)
        limit_instr = instr_limit(build, out, raised)
        threaded_limit_instr = instr_limit(build, out, raised, threaded=True)
        for n in instr_counts:
            first, second, interval = instr_rounds_for(n)
            print(f"scale: {n} cabinet(s) under callgrind, {first} and {second} round(s) "
                  f"each at {interval:g} s", flush=True)
            instr.append(instr_site(build, out, n, raised))

    sites = []
    for n in counts:
        largest = n == counts[-1]
        interval = large_interval if largest else args.interval
        window = args.rounds if largest else 1
        runs = args.runs if largest else 1
        print(f"scale: {n} cabinet(s), {threads_for(n)} thread(s), {runs} run(s) of "
              f"{window + 2} round(s) each at {interval:g} s, {window} in the window",
              flush=True)
        sites.append(measure(build, out, n, interval, window, runs, args, raised))
    heap_bytes = device_heap_polling_bytes(build, out)
    lines = figures_of(instr, limit_instr, threaded_limit_instr, sites, heap_bytes,
                       args.site_interval)
    (out / "figures.txt").write_text("\n".join(lines) + "\n")
    (out / "results.json").write_text(json.dumps(
        {"instr": instr, "limit_instr": limit_instr,
         "threaded_limit_instr": threaded_limit_instr, "sites": sites}, indent=1) + "\n")
    png = plot(out, instr, limit_instr, threaded_limit_instr, sites, heap_bytes) if instr else None

    print()
    print("figures (docs/performance.md):")
    print("\n".join(lines))
    print(f"(also in {out / 'figures.txt'}" + (f"; the plot in {png})" if png else ")"))


if __name__ == "__main__":
    main()
