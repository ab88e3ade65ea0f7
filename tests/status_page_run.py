"""A vardex-sim and a vardex-host with --http on 127.0.0.1 (of one cabinet,
or of a site), started and stopped by a test: what the status page tests
share."""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request

# Raised on the simulator from the start, with the unit each point belongs
# to (registers from docs/alarm-table.md): the cabinet's first main circuit
# U1 upper limit, air conditioner 1's first point, the fourth area's last
# point (unit 3) and the third area's first point (unit 4).
RAISED = {1695: 0, 2702: 1, 3463: 3, 3094: 4}
# Raised on the simulator but given no signal id.
RAISED_NOT_CONFIGURED = {1696: 0}
# A signal id that is markup, and one with the characters label values escape.
HOSTILE_ID = '<img src=x onerror=alert(1)>'
QUOTED_ID = 'q"uote\\new'


# A cross build's programs run through its emulator ("qemu-arm -L ..."),
# named in this variable; a native build leaves it empty.
EMULATOR = os.environ.get('VARDEX_TARGET_EMULATOR', '').split()
EMULATED = bool(EMULATOR)


def programs(argv):
    """host, sim, plugin, points: the test's arguments."""
    if len(argv) != 5:
        raise SystemExit('usage: %s VARDEX-HOST VARDEX-SIM PLUGIN VARDEX-POINTS' % argv[0])
    return argv[1:5]


class Hosted:
    """What a simulator and a host polling it share: the host's lines, its
    events, its server."""

    def errors(self):
        with open(self.errors_path, encoding='utf-8', errors='replace') as f:
            return f.read()

    def wait_for_url(self, timeout=30):
        """The status page's address, from the host's start-up line (of its
        first cabinet, in a site)."""
        marker = '; status page '
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            for line in self.errors().splitlines():
                if line.startswith('vardex-host: ') and marker in line:
                    return line.split(marker, 1)[1].split(';', 1)[0].strip()
            if self.host.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError('no status page in the start-up line:\n' + self.errors())

    def read_events(self):
        if not os.path.exists(self.events):
            return []
        with open(self.events, encoding='utf-8') as f:
            text = f.read()
        return [json.loads(line) for line in text[:text.rfind('\n') + 1].splitlines()]

    def get(self, path):
        with urllib.request.urlopen(self.url.rstrip('/') + path, timeout=10) as answer:
            return answer.read().decode('utf-8')


class Run(Hosted):
    """A simulator and a host polling it; stopped when the object closes."""

    def __init__(self, programs, interval='1', extra=(), http=True):
        host, sim, plugin, points = programs
        self.table = alarm_table(points)
        self.dir = tempfile.mkdtemp(prefix='vardex-status-')
        self.sim = subprocess.Popen(
            EMULATOR + [sim, '--port', '0', '--duration', '300'] +
            [arg for reg in list(RAISED) + list(RAISED_NOT_CONFIGURED)
             for arg in ('--set', '%d=1' % reg)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.sim.stdout.readline()
        if not line.startswith('listening on '):
            raise RuntimeError('vardex-sim did not start: ' + line + self.sim.stderr.read())
        self.sim_port = int(line.rsplit(':', 1)[1])
        os.mkdir(os.path.join(self.dir, 'ini'))
        with open(os.path.join(self.dir, 'ini', '5156.ini'), 'w', encoding='utf-8') as f:
            f.write(signal_file(self.table))
        with open(os.path.join(self.dir, 'config.json'), 'w', encoding='utf-8') as f:
            json.dump({'appSetting': {'b_mode': 1},
                       'peer': {'address': '127.0.0.1', 'port': self.sim_port}}, f)
        self.events = os.path.join(self.dir, 'events.jsonl')
        self.errors_path = os.path.join(self.dir, 'host.err')
        with open(self.errors_path, 'w') as errors:
            self.host = subprocess.Popen(
                EMULATOR + [host, '--plugin', plugin, '--config', os.path.join(self.dir, 'config.json'),
                 '--workdir', self.dir, '--interval', interval, '--events', self.events] +
                (['--http', '127.0.0.1:0'] if http else []) + list(extra),
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
        self.url = self.wait_for_url() if http else None

    def refreshes(self):
        return [e for e in self.read_events() if e['event'] == 'refresh']

    def wait_for_rounds(self, count, timeout=30):
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            if len(self.refreshes()) >= count:
                return
            time.sleep(0.05)
        raise RuntimeError('no round %d in %d s:\n%s' % (count, timeout, self.errors()))

    def sim_command(self, command):
        self.sim.stdin.write(command + '\n')
        self.sim.stdin.flush()
        answer = self.sim.stdout.readline()
        if not answer.startswith('register '):
            raise RuntimeError('vardex-sim: ' + command + ': ' + answer)

    def stop_sim(self):
        if self.sim.poll() is None:
            self.sim.send_signal(signal.SIGTERM)
            self.sim.wait(timeout=30)

    def stop_host(self):
        if self.host.poll() is None:
            self.host.send_signal(signal.SIGTERM)
            self.host.wait(timeout=30)

    def close(self):
        self.stop_host()
        self.stop_sim()
        for stream in (self.sim.stdin, self.sim.stdout, self.sim.stderr):
            stream.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class SiteRun(Hosted):
    """A vardex-sim of one cabinet for each name of raised (name: the
    registers raised on it), a port that refuses connections for the
    cabinet named unreachable, and vardex-host --site --http polling them
    all; stopped when the object closes."""

    def __init__(self, programs, raised, unreachable):
        host, sim, plugin, points = programs
        self.dir = tempfile.mkdtemp(prefix='vardex-site-status-')
        self.sim = subprocess.Popen(
            EMULATOR + [sim, '--port', '0', '--cabinets', str(len(raised)), '--duration', '300'],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.ports = [int(self.sim.stdout.readline().rsplit(':', 1)[1]) for _ in raised]
        self.names = list(raised) + [unreachable]
        for name, port in zip(raised, self.ports):
            for register in raised[name]:
                self.sim.stdin.write('%d: set %d 1\n' % (port, register))
                self.sim.stdin.flush()
                answer = self.sim.stdout.readline()
                if not answer.startswith('%d: register' % port):
                    raise RuntimeError('vardex-sim: ' + answer)
        # Bound and not listening: every connection to it is refused, and
        # no other program takes the port meanwhile.
        self.refusing = socket.socket()
        self.refusing.bind(('127.0.0.1', 0))
        ports = self.ports + [self.refusing.getsockname()[1]]
        os.mkdir(os.path.join(self.dir, 'ini'))
        with open(os.path.join(self.dir, 'ini', '5156.ini'), 'w', encoding='utf-8') as f:
            f.write(signal_file(alarm_table(points)))
        with open(os.path.join(self.dir, 'site.json'), 'w', encoding='utf-8') as f:
            json.dump({'cabinets': [
                {'name': name, 'device': {'appSetting': {'b_mode': 1},
                                          'peer': {'address': '127.0.0.1', 'port': port}}}
                for name, port in zip(self.names, ports)]}, f)
        self.events = os.path.join(self.dir, 'events.jsonl')
        self.errors_path = os.path.join(self.dir, 'host.err')
        with open(self.errors_path, 'w') as errors:
            self.host = subprocess.Popen(
                EMULATOR + [host, '--plugin', plugin, '--site', os.path.join(self.dir, 'site.json'),
                            '--interval', '1', '--events', self.events, '--http', '127.0.0.1:0'],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
        self.url = self.wait_for_url()

    def rounds(self, name):
        return sum(1 for e in self.read_events()
                   if e['event'] == 'refresh' and e.get('cabinet') == name)

    def wait_for_rounds(self, count, timeout=30):
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            if all(self.rounds(name) >= count for name in self.names):
                return
            time.sleep(0.1)
        raise RuntimeError('no round %d of every cabinet:\n%s' % (count, self.errors()))

    def close(self):
        for process in (self.host, self.sim):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=30)
        for stream in (self.sim.stdin, self.sim.stdout, self.sim.stderr):
            stream.close()
        self.refusing.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def alarm_table(points):
    """The 570 alarm points as vardex-points lists them: (name, register)."""
    output = subprocess.run(EMULATOR + [points], check=True, capture_output=True, text=True).stdout
    table = []
    for line in output.splitlines():
        fields = line.split('\t')
        if len(fields) >= 2 and fields[0].isdigit():
            table.append((fields[1], int(fields[0])))
    return table


def signal_file(table):
    """Signal ids for the raised points and a few clear ones; the cabinet's
    raised point gets the markup id, air conditioner 1's the quoted one."""
    ids = {1695: HOSTILE_ID, 2702: QUOTED_ID, 3463: '0604039', 3094: '0503001',
           1697: '0101003', 2703: '0201002', 2898: '0301001'}
    lines = ['[AI]', 'T1=ABCDEFGHIJ,Supply temperature', '[ALARM]']
    for name, register in table:
        if register in ids:
            lines.append('%s=%s' % (name, ids[register]))
    return '\n'.join(lines) + '\n'

