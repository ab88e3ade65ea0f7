#!/usr/bin/env python3
"""What `make page-bench` runs once build-bench/ is built: the status page's
server against hostile clients, beside a well-behaved one, at a site of
1,000 simulated cabinets (docs/status-page.md).

vardex-sim serves the cabinets on loopback; vardex-host polls them as a site
with --http 127.0.0.1:0, twice in one run: once with no client at all, once
with the hostile clients and the good one. The hostile clients, each kind
from loopback addresses of its own (the server counts connections per
address): four asking for /metrics with 2,700 ranges in an 8 KB header, four
asking for it with `Accept-Encoding: br, gzip` (both read every answer and
ask again), 1,000 that connect, send nothing and reconnect as soon as they
are closed (spread over 8 addresses), 100 that send one byte and nothing
more, 100 that ask for /metrics and never read. The good client, from
127.0.0.1 like the screen of a control room, asks for what the page asks
(/api/site, one cabinet's /api/status) and /metrics, one request every
0.25 s. The hostile clients' own loop runs at nice 19, so that on this one
machine it takes no CPU the host's server would have had. Each host ends by
SIGTERM while its clients are still at it.

Printed, one line per figure: the good client's median and worst latency
(and its failed requests), the host's peak resident memory with and without
the clients, the time from SIGTERM to the host's exit, the rounds on time.

    bench/run-page-clients.py [BUILD_DIR] [--cabinets N] [--seconds S]
                              [--interval S]
"""

import argparse
import importlib.util
import json
import multiprocessing
import os
import selectors
import signal
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

# The simulator and the site file as make scale starts them.
_scale_spec = importlib.util.spec_from_file_location(
    "run_scale", Path(__file__).with_name("run-scale.py"))
scale = importlib.util.module_from_spec(_scale_spec)
_scale_spec.loader.exec_module(scale)

GOOD_ADDRESS = "127.0.0.1"
GOOD_PAUSE = 0.25  # seconds between two of the good client's requests
GOOD_TIMEOUT = 10.0  # a request that takes longer counts as failed
IDLE_ADDRESSES = [f"127.0.2.{i}" for i in range(1, 9)]
SAMPLE_SECONDS = 0.1
IP_BIND_ADDRESS_NO_PORT = 24  # <linux/in.h>
STOP_LIMIT = 30.0  # a host that has not ended this long after SIGTERM is killed


def fail(message):
    sys.exit(f"page-bench: {message}")


def ranges_header():
    """2,700 ranges of the whole body in about 8 KB."""
    return "Range: bytes=0-" + ",0-" * 2700


class Hostile:
    """Every hostile client in one event loop, until told to stop."""

    def __init__(self, port, idle, one_byte, not_reading):
        self.port = port
        self.selector = selectors.DefaultSelector()
        self.connections = 0  # opened
        self.largest = 0  # the most bytes one answer to a reading client held
        self.kinds = {}  # socket -> (kind, source address, received bytes)
        self.not_reading = []  # (socket, opened at)
        for i in range(4):
            self.open("ranges", "127.0.1.1")
            self.open("br", "127.0.1.2")
        for i in range(idle):
            self.open("idle", IDLE_ADDRESSES[i % len(IDLE_ADDRESSES)])
        for _ in range(one_byte):
            self.open("one-byte", "127.0.1.3")
        for _ in range(not_reading):
            self.open("not-reading", "127.0.1.4")

    def open(self, kind, source):
        client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if kind == "not-reading":
            client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        client.setblocking(False)
        # The port is chosen at connect, for the whole address pair: the
        # churn of reconnections does not run out of ports.
        client.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
        client.bind((source, 0))
        client.connect_ex(("127.0.0.1", self.port))
        self.connections += 1
        request = {
            "ranges": "GET /metrics HTTP/1.1\r\nHost: x\r\n" + ranges_header() + "\r\n\r\n",
            "br": "GET /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: br, gzip\r\n\r\n",
            "one-byte": "G",
            "not-reading": "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n",
        }.get(kind)
        if kind == "not-reading":
            self.not_reading.append((client, time.monotonic(), request.encode()))
            self.selector.register(client, selectors.EVENT_WRITE, kind)
            return
        self.kinds[client] = [kind, source, 0, request.encode() if request else b""]
        self.selector.register(client, selectors.EVENT_WRITE if request else selectors.EVENT_READ,
                               kind)

    def reopen(self, client):
        kind, source, received, _ = self.kinds.pop(client)
        if kind in ("ranges", "br"):
            self.largest = max(self.largest, received)
        self.selector.unregister(client)
        client.close()
        self.open(kind, source)

    def run(self, stop):
        buffer = bytearray(1 << 16)
        while not stop.is_set():
            for key, events in self.selector.select(timeout=0.1):
                client = key.fileobj
                if key.data == "not-reading":
                    # Sends its request once connected, then only waits.
                    self.selector.unregister(client)
                    for i, (held, opened, request) in enumerate(self.not_reading):
                        if held is client:
                            try:
                                client.send(request)
                            except OSError:
                                pass
                    continue
                state = self.kinds[client]
                if events & selectors.EVENT_WRITE:
                    try:
                        client.send(state[3])
                    except OSError:
                        self.reopen(client)
                        continue
                    self.selector.modify(client, selectors.EVENT_READ, key.data)
                    continue
                try:
                    got = client.recv_into(buffer)
                except OSError:
                    got = 0
                if got == 0:
                    self.reopen(client)
                else:
                    state[2] += got
            # A client that never reads is replaced by a fresh one now and
            # then, so that its kind keeps asking.
            now = time.monotonic()
            for i, (held, opened, request) in enumerate(self.not_reading):
                if now - opened > 6:
                    try:
                        self.selector.unregister(held)
                    except (KeyError, ValueError):
                        pass
                    held.close()
                    self.not_reading[i] = (None, now, request)
            kept = [entry for entry in self.not_reading if entry[0] is not None]
            replaced = len(self.not_reading) - len(kept)
            self.not_reading = kept
            for _ in range(replaced):
                self.open("not-reading", "127.0.1.4")


def run_hostile(port, args, stop, results):
    # On one machine with the host, the clients' own loop takes the CPU the
    # host's server would have; hostile clients are other people's machines.
    os.nice(19)
    hostile = Hostile(port, args.idle, args.one_byte, args.not_reading)
    hostile.run(stop)
    results.put({"connections": hostile.connections, "largest": hostile.largest})


def fetch(port, path):
    """One GET from the good client's address: seconds, status, body bytes."""
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=GOOD_TIMEOUT,
                                  source_address=(GOOD_ADDRESS, 0)) as client:
        client.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        answer = bytearray()
        while True:
            chunk = client.recv(1 << 16)
            if not chunk:
                break
            answer += chunk
            if time.monotonic() - started > GOOD_TIMEOUT:
                raise TimeoutError(path)
    status = answer[:answer.find(b"\r\n")].decode(errors="replace")
    return time.monotonic() - started, status, len(answer)


def run_good(port, cabinet, stop, results):
    paths = ["/api/site", f"/api/status?cabinet={cabinet}", f"/api/status?cabinet={cabinet}",
             "/metrics"]
    latencies = []
    failed = []
    i = 0
    while not stop.is_set():
        path = paths[i % len(paths)]
        i += 1
        try:
            seconds, status, _ = fetch(port, path)
            if status.endswith(" 200 OK"):
                latencies.append(seconds)
            else:
                failed.append(f"{path}: {status}")
        except OSError as e:
            failed.append(f"{path}: {e}")
        stop.wait(GOOD_PAUSE)
    results.put({"latencies": latencies, "failed": failed})


def start_host(build, site, directory, args, name):
    events = directory / f"{name}.events.jsonl"
    errors = directory / f"{name}.err"
    command = [str(build / "vardex-host"), "--site", str(site), "--threads", "8",
               "--interval", str(args.interval), "--http", "127.0.0.1:0", "--events",
               str(events), "--events-only", "site"]
    with open(errors, "w") as err:
        process = subprocess.Popen(command, cwd=directory, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=err)
    marker = "; status page "
    deadline = time.monotonic() + 120 + args.cabinets * 0.05
    while time.monotonic() < deadline:
        for line in errors.read_text(errors="replace").splitlines():
            if line.startswith("vardex-host: ") and marker in line:
                url = line.split(marker, 1)[1].split(";", 1)[0].strip()
                return process, int(url.rstrip("/").rsplit(":", 1)[1]), events, errors
        if process.poll() is not None:
            fail(f"the host ended: {errors.read_text()[-2000:]}")
        time.sleep(0.1)
    process.kill()
    fail("the host did not say its status page's address")


def peak_rss(pid):
    values = scale.read_status(pid)
    return values["VmHWM"] if values else 0


def measure(build, site, directory, args, with_clients):
    name = "clients" if with_clients else "alone"
    host, port, events, errors = start_host(build, site, directory, args, name)
    # Serving, and each cabinet polled once, before the clients come.
    time.sleep(args.interval)
    stop_hostile = multiprocessing.Event()
    stop_good = multiprocessing.Event()
    results = multiprocessing.Queue()
    workers = []
    if with_clients:
        workers = [
            multiprocessing.Process(target=run_hostile, args=(port, args, stop_hostile, results)),
            multiprocessing.Process(target=run_good,
                                    args=(port, "cabinet-0001", stop_good, results))]
        for worker in workers:
            worker.start()
    peak = 0
    until = time.monotonic() + args.seconds
    while time.monotonic() < until:
        peak = max(peak, peak_rss(host.pid))
        if host.poll() is not None:
            fail(f"the host ended: {errors.read_text()[-2000:]}")
        time.sleep(SAMPLE_SECONDS)
    # The good client's figures are of a running host; the host is stopped
    # while the hostile clients are still at it.
    stop_good.set()
    gathered = {}
    if with_clients:
        gathered.update(results.get(timeout=60))
    peak = max(peak, peak_rss(host.pid))
    signalled = time.monotonic()
    host.send_signal(signal.SIGTERM)
    while host.poll() is None:
        if time.monotonic() - signalled > STOP_LIMIT:
            host.kill()
            host.wait()
            break
        time.sleep(0.001)
    stop_seconds = time.monotonic() - signalled
    stop_hostile.set()
    if with_clients:
        gathered.update(results.get(timeout=60))
    for worker in workers:
        worker.join(timeout=60)
    site_events = [json.loads(line) for line in events.read_text().splitlines() if line]
    site_events = [event for event in site_events if event.get("event") == "site"]
    if not site_events:
        fail(f"{events}: no site event (status {host.returncode}): "
             f"{errors.read_text()[-2000:]}")
    totals = site_events[-1]
    return {"peak_rss": peak, "stop_seconds": stop_seconds, "status": host.returncode,
            "rounds": totals["rounds"], "on_time": totals["onTime"],
            "completed": totals["completed"], **gathered}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default="build-bench", type=Path)
    parser.add_argument("--cabinets", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=30,
                        help="how long the clients run (and the host alone)")
    parser.add_argument("--interval", type=float, default=10, help="seconds between rounds")
    parser.add_argument("--idle", type=int, default=1000)
    parser.add_argument("--one-byte", type=int, default=100)
    parser.add_argument("--not-reading", type=int, default=100)
    args = parser.parse_args()

    scale.raise_open_file_limit()
    build = args.build.resolve()
    directory = build / "page-clients-results"
    subprocess.run(["rm", "-rf", str(directory)], check=True)
    directory.mkdir()
    subprocess.run([str(build / "vardex-scale-baseline"), "--signal-file", str(directory)],
                   check=True)
    raised = subprocess.run([str(build / "vardex-scale-baseline"), "--raised-alarms"],
                            check=True, capture_output=True, text=True).stdout.split()
    print(f"page-bench: {args.cabinets} cabinets at {args.interval:g} s, the host alone and "
          f"then with the clients, {args.seconds:g} s each", flush=True)
    sim = scale.Simulator(build, args.cabinets, raised, directory)
    try:
        site = scale.write_site(directory, sim.ports)
        alone = measure(build, site, directory, args, False)
        clients = measure(build, site, directory, args, True)
    finally:
        sim.stop()
    (directory / "vardex306m_3.log").unlink(missing_ok=True)

    # Without a single answer, the latencies are "nan" (every request failed).
    latencies = sorted(clients["latencies"]) or [float("nan")]
    lines = [
        f"page_good_requests {len(clients['latencies']) + len(clients['failed'])}",
        f"page_good_failed {len(clients['failed'])}",
        f"page_good_median_seconds {statistics.median(latencies):.4f}",
        f"page_good_worst_seconds {latencies[-1]:.4f}",
        f"page_hostile_connections {clients['connections']}",
        f"page_hostile_largest_answer_bytes {clients['largest']}",
        f"page_rss_peak_bytes_alone {alone['peak_rss']}",
        f"page_rss_peak_bytes_clients {clients['peak_rss']}",
        f"page_rss_ratio {clients['peak_rss'] / alone['peak_rss']:.3f}",
        f"page_stop_seconds_alone {alone['stop_seconds']:.3f}",
        f"page_stop_seconds_clients {clients['stop_seconds']:.3f}",
        f"page_rounds_on_time_alone {alone['on_time'] / max(alone['rounds'], 1):.3f}",
        f"page_rounds_on_time_clients {clients['on_time'] / max(clients['rounds'], 1):.3f}",
        f"page_rounds_clients {clients['rounds']}",
    ]
    (directory / "figures.txt").write_text("\n".join(lines) + "\n")
    goals = [bool(clients["latencies"]) and latencies[-1] <= 1.0, clients["peak_rss"] <= 1.5 * alone["peak_rss"],
             clients["stop_seconds"] <= 1.0, clients["on_time"] == clients["rounds"],
             not clients["failed"]]
    print("\n".join(lines))
    for failure in clients["failed"][:5]:
        print(f"page-bench: the good client: {failure}")
    print(f"page-bench: goals (worst <= 1 s, memory <= 1.5x, stop <= 1 s, every round on "
          f"time, no failed request): {'all met' if all(goals) else 'NOT all met'} "
          f"({directory / 'figures.txt'})")


if __name__ == "__main__":
    main()
