"""The status page of a site in a real browser (Debian's headless Chromium):
vardex-host --site polls three cabinets of one vardex-sim --cabinets 3,
each with alarms of its own raised, and a fourth cabinet that does not
answer. The list puts the one not answering first, then those with raised
points; the page lists the chosen cabinet's raised points by name in its
first screen (1400x1000), shows them in the grid and switches to another
cabinet without a reload; a cabinet name that is markup shows as text; a
cabinet the host does not poll is said so. 420 px wide, the page does not
scroll sideways: its tables scroll in their own boxes, and no header
breaks over lines.

  status_page_site_browser.py VARDEX-HOST VARDEX-SIM PLUGIN VARDEX-POINTS
Exit status 77 (skipped) when Chromium is not installed. With
VARDEX_STATUS_SCREENSHOT=FILE, saves the page (cabinet row-a chosen) as a
PNG, and 420 px wide as FILE-420.png: docs/status-page-site.png and
docs/status-page-site-420.png are made so (make screenshots)."""
import json
import os
import sys
import urllib.error

import status_page_run as status
from status_page_browser import (CHROMIUM, SCREENSHOT, SKIPPED, Browser, cells, check, raised,
                                 raised_rows)

HOSTILE_NAME = '<img src=x onerror=alert(1)>'
# Cabinet name: the registers raised on its simulator, with their units.
RAISED = {'row-a': {1695: 0, 3094: 4}, HOSTILE_NAME: {2702: 1}, 'row-c': {}}
UNREACHABLE = 'row-d'


SHOWN = "document.getElementById('cabinet-name').textContent"
ROWS = '''JSON.stringify(Array.from(document.querySelectorAll('#cabinets tbody tr')).map(row =>
    ({name: row.dataset.cabinet, cells: Array.from(row.cells).map(c => c.textContent),
      selected: row.classList.contains('selected')})))'''


# Whether the page scrolls sideways; each table's box, whether it scrolls
# by itself; each header's lines.
NARROW = '''JSON.stringify({
    page: document.documentElement.scrollWidth, window: window.innerWidth,
    boxes: Array.from(document.querySelectorAll('.table-scroll')).filter(
        box => box.offsetParent !== null).map(box => ({id: box.querySelector('table').id,
        overflow: getComputedStyle(box).overflowX, scrolls: box.scrollWidth > box.clientWidth,
        right: box.getBoundingClientRect().right})),
    headers: Array.from(document.querySelectorAll('th')).filter(th => th.offsetParent !== null)
        .map(th => ({text: th.textContent, lines: Math.round(th.getBoundingClientRect().height /
            parseFloat(getComputedStyle(th).lineHeight) - 0.3)}))})'''


def rows(browser):
    return json.loads(browser.evaluate(ROWS))


def choose(browser, name):
    """Clicks the cabinet's name in the list; waits until its points show."""
    browser.evaluate('''Array.from(document.querySelectorAll('#cabinets tbody tr')).find(
        row => row.dataset.cabinet === %s).querySelector('a').click()''' % json.dumps(name))
    browser.wait_for('%s === %s && document.querySelectorAll("#units .pt.unknown").length === 0'
                     % (SHOWN, json.dumps(name)))


def main():
    if not os.access(CHROMIUM, os.X_OK):
        print('SKIPPED: %s is not installed (make deps-browser installs Debian\'s chromium)'
              % CHROMIUM)
        return SKIPPED
    site = status.SiteRun(status.programs(sys.argv), RAISED, UNREACHABLE)
    browser = None
    try:
        site.wait_for_rounds(2)
        check(json.loads(site.get('/api/status?cabinet=row-c'))['cabinet'] == 'row-c', 'row-c')
        try:
            site.get('/api/status?cabinet=nobody')
            check(False, 'a cabinet not polled was answered')
        except urllib.error.HTTPError as error:
            check(error.code == 404, error.code)

        browser = Browser()
        browser.window(1400, 1000)
        browser.call('Page.navigate', {'url': site.url})
        # Without a choice, the first of the list: the one not answering.
        browser.wait_for("%s === %s && document.getElementById('link-state').textContent"
                         ".startsWith('lost')" % (SHOWN, json.dumps(UNREACHABLE)))
        browser.evaluate('window.loadedOnce = true')
        listed = rows(browser)
        check([r['name'] for r in listed] == [UNREACHABLE, 'row-a', HOSTILE_NAME, 'row-c'],
              listed)
        check(listed[0]['cells'][1].startswith('lost') and listed[0]['selected'], listed[0])
        check(listed[1]['cells'][2].startswith('round ') and ': ' in listed[1]['cells'][2],
              listed[1])
        check(listed[1]['cells'][3:] == ['1', '0', '0', '0', '1'], listed[1])
        check(browser.evaluate("document.getElementById('site-summary').textContent") ==
              '4 cabinets: 3 answering, 1 not answering; 2 with raised points',
              browser.evaluate("document.getElementById('site-summary').textContent"))
        check(browser.evaluate('location.search') == '?cabinet=' + UNREACHABLE,
              browser.evaluate('location.search'))

        for name in ('row-a', HOSTILE_NAME, 'row-c'):
            choose(browser, name)
            check(raised(browser) == RAISED[name], (name, raised(browser)))
            # By name, in the first screen of the window.
            listed = raised_rows(browser)
            check(sorted(int(r['cells'][3]) for r in listed) == sorted(RAISED[name]) and
                  all(r['visible'] and r['cells'][1] for r in listed), (name, listed))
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
        if SCREENSHOT:
            browser.save_screenshot(SCREENSHOT)

        # 420 px wide: the tables scroll in their own boxes, the page not at
        # all; every header on one line.
        browser.window(420, 900)
        narrow = json.loads(browser.wait_for(
            "window.innerWidth === 420 && (%s)" % NARROW))
        check(narrow['page'] <= narrow['window'], narrow)
        boxes = {box['id']: box for box in narrow['boxes']}
        check(boxes['cabinets']['overflow'] == 'auto' and boxes['cabinets']['scrolls'] and
              all(box['right'] <= 420 for box in narrow['boxes']), narrow['boxes'])
        check(all(header['lines'] == 1 for header in narrow['headers']), narrow['headers'])
        if SCREENSHOT:
            browser.save_screenshot(SCREENSHOT[:-len('.png')] + '-420.png')
        browser.window(1400, 1000)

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
