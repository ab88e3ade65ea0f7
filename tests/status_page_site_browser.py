"""The status page of a site in a real browser (Debian's headless Chromium):
vardex-host --site polls three cabinets of one vardex-sim --cabinets 3,
each with alarms of its own raised, and a fourth cabinet that does not
answer. The list puts the one not answering first, then those with raised
points; the page shows the chosen cabinet's raised points and switches to
another without a reload; a cabinet name that is markup shows as text; a
cabinet the host does not poll is said so. /metrics names every sample's
cabinet, read by the Prometheus client library's parser.

  status_page_site_browser.py VARDEX-HOST VARDEX-SIM PLUGIN VARDEX-POINTS
Exit status 77 (skipped) when Chromium is not installed. With
VARDEX_STATUS_SCREENSHOT=FILE, saves the page (cabinet row-a chosen) as a
PNG: docs/status-page-site.png is made so."""
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

import status_page_run as status
from status_page_browser import CHROMIUM, SKIPPED, Browser, check, raised, cells

HOSTILE_NAME = '<img src=x onerror=alert(1)>'
# Cabinet name: the registers raised on its simulator, with their units.
RAISED = {'row-a': {1695: 0, 3094: 4}, HOSTILE_NAME: {2702: 1}, 'row-c': {}}
UNREACHABLE = 'row-d'


class Site:
    """A vardex-sim of three cabinets, a port that refuses connections, and
    vardex-host --site --http polling the four."""

    def __init__(self, programs):
        host, sim, plugin, points = programs
        self.dir = tempfile.mkdtemp(prefix='vardex-site-status-')
        self.sim = subprocess.Popen(
            status.EMULATOR + [sim, '--port', '0', '--cabinets', '3', '--duration', '300'],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.ports = [int(self.sim.stdout.readline().rsplit(':', 1)[1]) for _ in range(3)]
        for name, port in zip(RAISED, self.ports):
            for register in RAISED[name]:
                self.sim.stdin.write('%d: set %d 1\n' % (port, register))
                self.sim.stdin.flush()
                check(self.sim.stdout.readline().startswith('%d: register' % port), 'sim')
        # Bound and not listening: every connection to it is refused, and
        # no other program takes the port meanwhile.
        self.refusing = socket.socket()
        self.refusing.bind(('127.0.0.1', 0))
        ports = self.ports + [self.refusing.getsockname()[1]]
        os.mkdir(os.path.join(self.dir, 'ini'))
        with open(os.path.join(self.dir, 'ini', '5156.ini'), 'w', encoding='utf-8') as f:
            f.write(status.signal_file(status.alarm_table(points)))
        names = list(RAISED) + [UNREACHABLE]
        with open(os.path.join(self.dir, 'site.json'), 'w', encoding='utf-8') as f:
            json.dump({'cabinets': [
                {'name': name, 'device': {'appSetting': {'b_mode': 1},
                                          'peer': {'address': '127.0.0.1', 'port': port}}}
                for name, port in zip(names, ports)]}, f)
        self.events = os.path.join(self.dir, 'events.jsonl')
        self.errors_path = os.path.join(self.dir, 'host.err')
        with open(self.errors_path, 'w') as errors:
            self.host = subprocess.Popen(
                status.EMULATOR + [host, '--plugin', plugin, '--site',
                                   os.path.join(self.dir, 'site.json'), '--interval', '1',
                                   '--events', self.events, '--http', '127.0.0.1:0'],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
        self.url = self.wait_for_url()

    def errors(self):
        with open(self.errors_path, encoding='utf-8', errors='replace') as f:
            return f.read()

    def wait_for_url(self, timeout=30):
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            for line in self.errors().splitlines():
                if '; status page ' in line:
                    return line.split('; status page ', 1)[1].split(';', 1)[0].strip()
            if self.host.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError('no status page in the start-up lines:\n' + self.errors())

    def rounds(self, name):
        if not os.path.exists(self.events):
            return 0
        with open(self.events, encoding='utf-8') as f:
            text = f.read()
        return sum(1 for line in text[:text.rfind('\n') + 1].splitlines()
                   if json.loads(line).get('event') == 'refresh' and
                   json.loads(line).get('cabinet') == name)

    def wait_for_rounds(self, count, timeout=30):
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            if all(self.rounds(name) >= count for name in list(RAISED) + [UNREACHABLE]):
                return
            time.sleep(0.1)
        raise RuntimeError('no round %d of every cabinet:\n%s' % (count, self.errors()))

    def get(self, path):
        with urllib.request.urlopen(self.url.rstrip('/') + path, timeout=10) as answer:
            return answer.read().decode('utf-8')

    def close(self):
        for process in (self.host, self.sim):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=30)
        for stream in (self.sim.stdin, self.sim.stdout, self.sim.stderr):
            stream.close()
        self.refusing.close()
        shutil.rmtree(self.dir, ignore_errors=True)


SHOWN = "document.getElementById('cabinet-name').textContent"
ROWS = '''JSON.stringify(Array.from(document.querySelectorAll('#cabinets tbody tr')).map(row =>
    ({name: row.dataset.cabinet, cells: Array.from(row.cells).map(c => c.textContent),
      selected: row.classList.contains('selected')})))'''


def rows(browser):
    return json.loads(browser.evaluate(ROWS))


def choose(browser, name):
    """Clicks the cabinet's name in the list; waits until its points show."""
    browser.evaluate('''Array.from(document.querySelectorAll('#cabinets tbody tr')).find(
        row => row.dataset.cabinet === %s).querySelector('a').click()''' % json.dumps(name))
    browser.wait_for('%s === %s && document.querySelectorAll("#units .pt.unknown").length === 0'
                     % (SHOWN, json.dumps(name)))


def check_metrics(site):
    families = list(text_string_to_metric_families(site.get('/metrics')))
    names = set(RAISED) | {UNREACHABLE}
    seen = set()
    for family in families:
        for sample in family.samples:
            check('cabinet' in sample.labels, sample)
            seen.add(sample.labels['cabinet'])
    check(seen == names, seen)
    link = {s.labels['cabinet']: s.value for f in families if f.name == 'vardex_host_link_up'
            for s in f.samples}
    check(link == {'row-a': 1, HOSTILE_NAME: 1, 'row-c': 1, UNREACHABLE: 0}, link)
    points = sorted((s.labels['cabinet'], int(s.labels['register']), s.value) for f in families
                    if f.name == 'vardex_host_alarm_point_raised' for s in f.samples)
    expected = sorted((name, register, 1.0) for name in RAISED for register in RAISED[name])
    check(points == expected, (points, expected))


def main():
    if not os.access(CHROMIUM, os.X_OK):
        print('SKIPPED: %s is not installed (make deps-browser installs Debian\'s chromium)'
              % CHROMIUM)
        return SKIPPED
    site = Site(status.programs(sys.argv))
    browser = None
    try:
        site.wait_for_rounds(2)
        check_metrics(site)
        check(json.loads(site.get('/api/status?cabinet=row-c'))['cabinet'] == 'row-c', 'row-c')
        try:
            site.get('/api/status?cabinet=nobody')
            check(False, 'a cabinet not polled was answered')
        except urllib.error.HTTPError as error:
            check(error.code == 404, error.code)

        browser = Browser()
        browser.call('Emulation.setDeviceMetricsOverride',
                     {'width': 1280, 'height': 1000, 'deviceScaleFactor': 1, 'mobile': False})
        browser.call('Page.navigate', {'url': site.url})
        # Without a choice, the first of the list: the one not answering.
        browser.wait_for("%s === %s && document.getElementById('link-state').textContent"
                         ".startsWith('lost')" % (SHOWN, json.dumps(UNREACHABLE)))
        browser.evaluate('window.loadedOnce = true')
        listed = rows(browser)
        check([r['name'] for r in listed] == [UNREACHABLE, 'row-a', HOSTILE_NAME, 'row-c'],
              listed)
        check(listed[0]['cells'][1].startswith('lost') and listed[0]['selected'], listed[0])
        check(listed[1]['cells'][3:] == ['1', '0', '0', '0', '1'], listed[1])
        check(browser.evaluate('location.search') == '?cabinet=' + UNREACHABLE,
              browser.evaluate('location.search'))

        for name in ('row-a', HOSTILE_NAME, 'row-c'):
            choose(browser, name)
            check(raised(browser) == RAISED[name], (name, raised(browser)))
            check(len(cells(browser)) == 570, name)
            check(browser.evaluate("document.getElementById('link-state').textContent") ==
                  'answering', name)
        check(browser.evaluate('window.loadedOnce === true'), 'the page was reloaded')
        check(browser.evaluate("document.querySelectorAll('img').length") == 0,
              'an <img> element was made from a cabinet name')
        check(HOSTILE_NAME in [r['name'] for r in rows(browser)], rows(browser))

        # The filter narrows the list; the address names the cabinet shown.
        browser.evaluate('''(() => { const f = document.getElementById('cabinet-filter');
            f.value = 'ROW-'; f.dispatchEvent(new Event('input')); })()''')
        check([r['name'] for r in rows(browser)] == [UNREACHABLE, 'row-a', 'row-c'],
              rows(browser))
        browser.call('Page.navigate', {'url': site.url + '?cabinet=row-a'})
        browser.wait_for("%s === 'row-a' && document.querySelectorAll('#units .pt.unknown')"
                         ".length === 0" % SHOWN)
        check(raised(browser) == RAISED['row-a'], raised(browser))
        screenshot = os.environ.get('VARDEX_STATUS_SCREENSHOT')
        if screenshot:
            shot = browser.call('Page.captureScreenshot', {'format': 'png'})
            with open(screenshot, 'wb') as f:
                f.write(base64.b64decode(shot['data']))

        browser.call('Page.navigate', {'url': site.url + '?cabinet=nobody'})
        browser.wait_for("!document.getElementById('no-cabinet').hidden && "
                         "document.getElementById('no-cabinet').textContent.includes('nobody')")
        return 0
    finally:
        if browser:
            browser.close()
        site.close()


if __name__ == '__main__':
    sys.exit(main())
