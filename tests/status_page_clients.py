"""A host with --http keeps polling on time whatever its HTTP clients do: a
thousand connections that never send, clients that ask for /api/status and
never read the answer, and one that asks as fast as it can. Every round
completes, no pause between two rounds stretches, the host's descriptors
stay bounded; once the clients are gone the page is served again at once.
A second host asked to serve on the same address is refused, status 2,
before it polls.

  status_page_clients.py VARDEX-HOST VARDEX-SIM PLUGIN VARDEX-POINTS"""
import datetime
import os
import resource
import socket
import subprocess
import sys
import threading
import time

import status_page_run as status

INTERVAL = 0.2
CROWD = 1000


def status_time(refresh):
    return datetime.datetime.fromisoformat(refresh['time']).timestamp()


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def address(url):
    host, port = url.split('//', 1)[1].rstrip('/').rsplit(':', 1)
    return host, int(port)


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < CROWD + 200:
        print('SKIPPED: needs %d descriptors, may have %d' % (CROWD + 200, hard))
        return 77
    run = status.Run(status.programs(sys.argv), interval=str(INTERVAL))
    clients = []
    stop = threading.Event()
    try:
        run.wait_for_rounds(2)
        target = address(run.url)
        started = len(run.refreshes())

        # Clients that never read: each asks for the status, then sits.
        for _ in range(20):
            client = socket.create_connection(target)
            client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
            client.sendall(b'GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n')
            clients.append(client)
        # Connections that never send.
        for _ in range(CROWD):
            client = socket.socket()
            client.setblocking(False)
            client.connect_ex(target)
            clients.append(client)

        def hammer():
            while not stop.is_set():
                try:
                    run.get('/api/status')
                except OSError:
                    pass
        hammering = threading.Thread(target=hammer)
        hammering.start()

        most = 0
        until = time.monotonic() + 6
        while time.monotonic() < until:
            most = max(most, len(os.listdir('/proc/%d/fd' % run.host.pid)))
            time.sleep(0.1)
        stop.set()
        hammering.join()
        for client in clients:
            client.close()
        clients.clear()

        refreshes = run.refreshes()[started:]
        # Bounds for a loaded machine or a sanitizer build, not a speed
        # figure: a poll held up by a client waits out the server's 5 s
        # deadlines, or stops for good.
        check(len(refreshes) >= 5, '%d rounds in 6 s at %s s apart' % (len(refreshes), INTERVAL))
        check(all(r['completed'] and r['stored'] for r in refreshes),
              [r for r in refreshes if not r['completed']])
        times = [status_time(r) for r in refreshes]
        gaps = [b - a for a, b in zip(times, times[1:])]
        # A round takes milliseconds: a gap of seconds is a round held up by
        # the clients.
        check(max(gaps) < INTERVAL + 3.0, 'longest gap between rounds %.3f s' % max(gaps))
        print('%d rounds under the clients: longest round %.4f s, longest gap between two '
              'rounds %.3f s (pause %s s); at most %d descriptors open in the host'
              % (len(refreshes), max(r['seconds'] for r in refreshes), max(gaps), INTERVAL, most))
        # Its own descriptors, the plugin's, the server's workers and queue
        # (and the emulator's own, in a cross build).
        check(most < (100 if status.EMULATED else 80), 'the host held %d descriptors' % most)
        begun = time.monotonic()
        check(run.get('/').startswith('<!doctype html>'), 'the page')
        check(time.monotonic() - begun < 3, 'the page took %.1f s' % (time.monotonic() - begun))

        host, _, plugin, _ = status.programs(sys.argv)
        events = os.path.join(run.dir, 'second.jsonl')
        second = subprocess.run(
            status.EMULATOR + [host, '--plugin', plugin, '--config',
                               os.path.join(run.dir, 'config.json'), '--workdir', run.dir,
                               '--events', events, '--http', '%s:%d' % target],
            capture_output=True, text=True, timeout=60)
        check(second.returncode == 2, (second.returncode, second.stderr))
        check(second.stderr == 'vardex-host: --http %s:%d: Address already in use\n' % target,
              second.stderr)
        check(not os.path.exists(events) or os.path.getsize(events) == 0, 'it polled')
        return 0
    finally:
        stop.set()
        for client in clients:
            client.close()
        run.close()


if __name__ == '__main__':
    sys.exit(main())
