"""The status page in a real browser (Debian's headless Chromium, driven
over the DevTools protocol on a pipe), in a 1400x1000 window: a host polls
vardex-sim with a few alarms raised; the page lists exactly those points
by name, newest first, in its first screen, and shows them raised in the
grid, each in its unit; a point raised and cleared on the simulator
follows round by round without a reload; a signal id that is markup shows
as text; a reload keeps when each point was first seen raised; the
cabinet stops answering: its points are drawn as last known, never in the
live colours; a host that goes away is said so.

  status_page_browser.py VARDEX-HOST VARDEX-SIM PLUGIN VARDEX-POINTS
Exit status 77 (skipped) when Chromium is not installed. With
VARDEX_STATUS_SCREENSHOT=FILE, saves the page as a PNG once it shows the
raised points, and as FILE-lost.png once it shows them as last known:
docs/status-page.png and docs/status-page-lost.png are made so (make
screenshots)."""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import status_page_run as status

CHROMIUM = '/usr/bin/chromium'
SKIPPED = 77
# Where a test saves its screenshot, when set.
SCREENSHOT = os.environ.get('VARDEX_STATUS_SCREENSHOT')


class Browser:
    """Chromium with the DevTools protocol on file descriptors 3 (commands
    in) and 4 (answers and events out), one page attached."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix='vardex-chromium-')
        commands_read, self.commands = os.pipe()
        self.answers, answers_write = os.pipe()

        def descriptors():
            os.dup2(commands_read, 3)
            os.dup2(answers_write, 4)

        self.process = subprocess.Popen(
            [CHROMIUM, '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
             '--no-first-run', '--disable-background-networking', '--disable-component-update',
             '--disable-sync', '--user-data-dir=' + self.profile, '--remote-debugging-pipe',
             'about:blank'],
            preexec_fn=descriptors, pass_fds=(3, 4), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(commands_read)
        os.close(answers_write)
        self.buffer = b''
        self.next_id = 0
        self.session = None
        target = self.call('Target.createTarget', {'url': 'about:blank'})['targetId']
        self.session = self.call('Target.attachToTarget',
                                 {'targetId': target, 'flatten': True})['sessionId']
        self.call('Page.enable')
        self.call('Runtime.enable')

    def call(self, method, params=None, timeout=30):
        self.next_id += 1
        message = {'id': self.next_id, 'method': method, 'params': params or {}}
        if self.session:
            message['sessionId'] = self.session
        os.write(self.commands, json.dumps(message).encode() + b'\0')
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            while b'\0' not in self.buffer:
                chunk = os.read(self.answers, 65536)
                if not chunk:
                    raise RuntimeError('Chromium went away')
                self.buffer += chunk
            text, self.buffer = self.buffer.split(b'\0', 1)
            answer = json.loads(text)
            if answer.get('id') == self.next_id:
                if 'error' in answer:
                    raise RuntimeError(method + ': ' + json.dumps(answer['error']))
                return answer['result']
        raise RuntimeError(method + ': no answer')

    def evaluate(self, expression):
        result = self.call('Runtime.evaluate', {'expression': expression, 'returnByValue': True,
                                                'awaitPromise': True})
        if 'exceptionDetails' in result:
            raise RuntimeError(expression + ': ' + json.dumps(result['exceptionDetails']))
        return result['result'].get('value')

    def wait_for(self, expression, timeout=20):
        """The expression's value once it is true; while the page loads,
        the expression may throw."""
        until = time.monotonic() + timeout
        last = ''
        while time.monotonic() < until:
            try:
                value = self.evaluate(expression)
                if value:
                    return value
            except RuntimeError as error:
                last = str(error)
            time.sleep(0.1)
        raise AssertionError('the page never showed: ' + expression + '\n' + last)

    def window(self, width, height):
        self.call('Emulation.setDeviceMetricsOverride',
                  {'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': False})

    def save_screenshot(self, path):
        with open(path, 'wb') as f:
            f.write(base64.b64decode(self.call('Page.captureScreenshot',
                                               {'format': 'png'})['data']))

    def close(self):
        self.process.kill()
        self.process.wait()
        os.close(self.commands)
        os.close(self.answers)
        shutil.rmtree(self.profile, ignore_errors=True)


# Every cell of the grid as the page shows it.
CELLS = '''JSON.stringify(Array.from(document.querySelectorAll('#units .pt')).map(cell => ({
    unit: Number(cell.closest('.unit').dataset.unit), register: Number(cell.dataset.register),
    state: cell.dataset.state, title: cell.title})))'''

ROUND_SHOWN = "document.getElementById('round-outcome').textContent"


def cells(browser):
    return json.loads(browser.evaluate(CELLS))


def raised(browser):
    """register: unit of every cell shown raised (configured or not)."""
    return {c['register']: c['unit'] for c in cells(browser) if c['state'].startswith('raised')}


def wait_for_round_shown(browser, number):
    """Until the page shows "round N: ..." of that round or a later one."""
    browser.wait_for("(%s).startsWith('round ') && parseInt((%s).split(' ')[1]) >= %d"
                     % (ROUND_SHOWN, ROUND_SHOWN, number))


# The raised list's rows as shown: each cell's text, and whether the row
# lies wholly within the window without scrolling.
RAISED_ROWS = '''JSON.stringify(Array.from(document.querySelectorAll('#raised tbody tr')).map(row => {
    const box = row.getBoundingClientRect();
    return {cells: Array.from(row.cells).map(c => c.textContent.trim()),
            since: Number(row.dataset.since),
            visible: box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight &&
                     box.left >= 0 && box.right <= window.innerWidth};
    }))'''


def raised_rows(browser):
    return json.loads(browser.evaluate(RAISED_ROWS))


# How each cell is drawn: its background colour and image, by register.
DRAWN = '''JSON.stringify(Object.fromEntries(Array.from(document.querySelectorAll('#units .pt')).map(
    cell => [cell.dataset.register, [getComputedStyle(cell).backgroundColor,
                                     getComputedStyle(cell).backgroundImage]])))'''


def drawn(browser):
    return {int(register): tuple(style)
            for register, style in json.loads(browser.evaluate(DRAWN)).items()}


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def main():
    if not os.access(CHROMIUM, os.X_OK):
        print('SKIPPED: %s is not installed (make deps-browser installs Debian\'s chromium)'
              % CHROMIUM)
        return SKIPPED
    run = status.Run(status.programs(sys.argv), interval='1')
    browser = None
    try:
        browser = Browser()
        browser.window(1400, 1000)
        browser.call('Page.navigate', {'url': run.url})
        run.wait_for_rounds(1)
        wait_for_round_shown(browser, 1)
        browser.evaluate('window.loadedOnce = true')

        # Exactly the raised points, each in its unit; the one without an id
        # as raised, not configured.
        shown = cells(browser)
        check(len(shown) == 570, 'the grid has %d cells' % len(shown))
        expected = dict(status.RAISED)
        expected.update(status.RAISED_NOT_CONFIGURED)
        check(raised(browser) == expected, 'raised on the page: %s, on the simulator: %s'
              % (raised(browser), expected))
        states = {c['register']: c['state'] for c in shown}
        check(all(states[r] == 'raised' for r in status.RAISED), states)
        check(states[1696] == 'raised, not configured', states[1696])
        check(states[1697] == 'clear' and states[1698] == 'not configured',
              (states[1697], states[1698]))

        # The markup id is text: in the cell's title, and no element made of it.
        titles = {c['register']: c['title'] for c in shown}
        check(status.HOSTILE_ID in titles[1695], titles[1695])
        check(status.QUOTED_ID in titles[2702], titles[2702])
        check(browser.evaluate("document.querySelectorAll('img').length") == 0,
              'an <img> element was made from a signal id')

        # The raised points by name, in the first screen, without hovering:
        # unit, name, signal id (or "not configured"), register, since.
        names = {register: name for name, register in run.table}
        unit_names = ['列头柜', '空调#1', '空调#2', '空调#3', '空调#4']
        ids = {1695: status.HOSTILE_ID, 2702: status.QUOTED_ID, 3463: '0604039',
               3094: '0503001', 1696: 'not configured'}
        listed = raised_rows(browser)
        check(sorted((int(r['cells'][3]), r['cells'][0], r['cells'][1], r['cells'][2])
                     for r in listed) ==
              sorted((register, unit_names[unit], names[register], ids[register])
                     for register, unit in expected.items()), listed)
        check(all(r['visible'] for r in listed), 'not all in the first screen: %s' % listed)
        check(all(r['cells'][4].startswith('at least since the host started') for r in listed),
              listed)
        live = drawn(browser)
        browser.evaluate("document.querySelector('[data-register=\"1695\"]').focus()")
        detail = browser.evaluate("document.getElementById('detail-text').textContent")
        check(status.HOSTILE_ID in detail and 'register 1695' in detail, detail)

        # Raised, then cleared, round by round, without a reload.
        for command, state in (('set 2703 1', 'raised'), ('clear 2703', 'clear')):
            rounds = len(run.refreshes())
            run.sim_command(command)
            run.wait_for_rounds(rounds + 2)
            wait_for_round_shown(browser, rounds + 2)
            cell = [c for c in cells(browser) if c['register'] == 2703][0]
            check(cell['state'] == state and cell['unit'] == 1,
                  'after "%s": %s' % (command, cell))
            # Newest first: the point just raised heads the list, since its
            # round; cleared, it leaves.
            listed = raised_rows(browser)
            if state == 'raised':
                check(listed[0]['cells'][1] == names[2703] and ', round ' in listed[0]['cells'][4],
                      listed[0])
            else:
                check(len(listed) == 5 and all(int(r['cells'][3]) != 2703 for r in listed), listed)
        check(browser.evaluate('window.loadedOnce === true'), 'the page was reloaded')
        check(raised(browser) == expected, raised(browser))

        # The counts per unit: the signal file configures 7 points.
        counts = json.loads(browser.evaluate('''JSON.stringify(Array.from(
            document.querySelectorAll('#counts tbody tr')).map(row =>
            Array.from(row.cells).map(cell => cell.textContent)))'''))
        check(counts[0][:5] == ['列头柜', '238', '2', '1', '1'], counts[0])
        check(counts[3][:4] == ['空调#3', '83', '1', '1'], counts[3])
        if SCREENSHOT:
            browser.save_screenshot(SCREENSHOT)

        # A reload: the host, not the page, dates each point from when it
        # first saw it raised.
        since = [r['since'] for r in raised_rows(browser)]
        browser.call('Page.reload')
        browser.wait_for("!window.loadedOnce && "
                         "document.querySelectorAll('#raised tbody tr').length === 5")
        check([r['since'] for r in raised_rows(browser)] == since,
              (raised_rows(browser), since))

        # The cabinet stops answering: its points as last known, the time of
        # that record said, never in the live colours.
        run.stop_sim()
        browser.wait_for("document.getElementById('link-state').textContent.startsWith('lost')"
                         " && document.getElementById('units').classList.contains('last-known')",
                         timeout=30)
        note = browser.evaluate("document.getElementById('last-known').textContent")
        check(not browser.evaluate("document.getElementById('last-known').hidden") and
              note.startswith('Last known, not live: the points as the record of '), note)
        check(raised(browser) == expected, 'the last record\'s raised points kept')
        stale = drawn(browser)
        for register in (1695, 1696, 1697, 1698):
            check(stale[register] not in set(live.values()),
                  'register %d drawn %s as last known, %s live'
                  % (register, stale[register], live[register]))
        check(browser.evaluate("document.getElementById('raised-section').classList"
                               ".contains('last-known')"), 'the list drawn as last known')
        check(len(raised_rows(browser)) == 5 and
              browser.evaluate("document.getElementById('last-known-raised').textContent")
              .startswith('Last known'), raised_rows(browser))
        if SCREENSHOT:
            browser.evaluate("document.getElementById('last-known').scrollIntoView()")
            browser.save_screenshot(SCREENSHOT[:-len('.png')] + '-lost.png')

        # The host goes away: the page says so.
        run.stop_host()
        browser.wait_for("!document.getElementById('connection').hidden && "
                         "document.getElementById('connection').textContent"
                         ".startsWith('Lost the host')", timeout=15)
        return 0
    finally:
        if browser:
            browser.close()
        run.close()


if __name__ == '__main__':
    sys.exit(main())
