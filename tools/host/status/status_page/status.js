// The status page: asks the host for one cabinet's /api/status every 2 s
// (and for /api/site every polling interval, at most every 2 s) and
// redraws. A host of one cabinet shows that one;
// a site lists its cabinets (those not answering, then those with raised
// points, first) and shows the one chosen (?cabinet=NAME): its raised
// points by name first, then its rounds, counts and the grid of all its
// points. A cabinet not answering has its points drawn as last known, never
// in the live colours. Every text that
// comes from the host (cabinet names, point names, signal ids, reasons)
// goes into the page as text (textContent, title), never as markup.
'use strict';

const POLL_MS = 2000;
const TIMEOUT_MS = 5000;
// The cabinets listed at once: the rest are found with the filter.
const MAX_ROWS = 200;

const STATE_CLASS = {
  'raised': 'raised',
  'clear': 'clear',
  'not configured': 'not-configured',
  'raised, not configured': 'raised-not-configured',
  'unknown': 'unknown',
};
const OUTCOME_COLOUR = {
  'completed': '#2e7d32', 'not stored': '#6a1b9a', 'failed': '#c62828', 'held off': '#757575',
};

const byId = (id) => document.getElementById(id);
let built = null;  // the host run the grid was built for (its start time)
let cells = [];  // by point index
let points = [];
let last = null;  // the last answer and when it came
let lostSince = null;
let site = null;  // the last /api/site answer
let siteAt = 0;  // when it came
// The cabinet shown: from the address; null: the host's only one, or the
// first of the list.
let selected = new URLSearchParams(location.search).get('cabinet');

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function seconds(value) {
  return value < 10 ? value.toFixed(3) + ' s' : value.toFixed(1) + ' s';
}

function age(ms) {
  const s = Math.max(0, Math.round(ms / 1000));
  if (s < 120) return s + ' s ago';
  if (s < 7200) return Math.round(s / 60) + ' min ago';
  return Math.round(s / 3600) + ' h ago';
}

function clock(ms) {
  return new Date(ms).toLocaleString();
}

// The host's clock now, from its last answer and the time since.
function hostNow() {
  return last.status.nowMs + (Date.now() - last.at);
}

// "round 17: completed".
function roundText(round) {
  return 'round ' + round.round + ': ' + round.outcome;
}

// The points show the last record of a cabinet that no longer answers.
function lastKnown(status) {
  return status.link.state === 'lost' && status.link.lastContactMs !== undefined;
}

function describe(point) {
  return point.name + ' | signal id: ' + (point.signalId === '' ? '(none)' : point.signalId) +
    ' | register ' + point.register + ', whole register (value ' + point.value + ')' +
    ' | ' + point.state;
}

function showDetail(index) {
  const point = points[index];
  if (point) byId('detail-text').textContent = describe(point);
}

// Runs of consecutive registers: the cabinet's circuits and breaker groups,
// each air conditioner's three register blocks.
function groups(unitPoints) {
  const runs = [];
  for (const point of unitPoints) {
    const run = runs[runs.length - 1];
    if (run && point.register === run[run.length - 1].register + 1) run.push(point);
    else runs.push([point]);
  }
  return runs;
}

function buildGrid(status) {
  const container = byId('units');
  container.replaceChildren();
  cells = [];
  for (const unit of status.units) {
    const block = element('section', 'unit');
    block.dataset.unit = unit.unit;
    const title = element('h2', null, unit.name + ' ');
    title.appendChild(element('span', 'unit-counts'));
    block.appendChild(title);
    for (const run of groups(status.points.filter((p) => p.unit === unit.unit))) {
      const row = element('div', 'group');
      const first = run[0].register;
      const lastRegister = run[run.length - 1].register;
      row.appendChild(element('div', 'group-label',
        'registers ' + first + (lastRegister !== first ? '–' + lastRegister : '')));
      const holder = element('div', 'cells');
      for (const point of run) {
        const cell = element('span', 'pt');
        cell.tabIndex = 0;
        cell.dataset.index = point.index;
        cell.dataset.register = point.register;
        cell.addEventListener('mouseenter', () => showDetail(point.index));
        cell.addEventListener('focus', () => showDetail(point.index));
        holder.appendChild(cell);
        cells[point.index] = cell;
      }
      row.appendChild(holder);
      block.appendChild(row);
    }
    container.appendChild(block);
  }
}

function drawPlot(recent) {
  const svg = byId('plot');
  const ns = 'http://www.w3.org/2000/svg';
  svg.replaceChildren();
  const max = Math.max(0.001, ...recent.map((r) => r.seconds));
  const width = 300 / 60;
  recent.forEach((round, i) => {
    const height = Math.max(2, 78 * round.seconds / max);
    const bar = document.createElementNS(ns, 'rect');
    bar.setAttribute('x', String(300 - (recent.length - i) * width));
    bar.setAttribute('y', String(80 - height));
    bar.setAttribute('width', String(width - 1));
    bar.setAttribute('height', String(height));
    bar.setAttribute('fill', OUTCOME_COLOUR[round.outcome] || '#000');
    const tip = document.createElementNS(ns, 'title');
    tip.textContent = 'round ' + round.round + ': ' + round.outcome + ', ' + seconds(round.seconds);
    bar.appendChild(tip);
    svg.appendChild(bar);
  });
  byId('plot-scale').textContent = recent.length === 0 ? 'no round yet' :
    'last ' + recent.length + ' rounds, tallest ' + seconds(max) +
    '; green completed, purple not stored, red failed, grey held off';
}

function showLink(status) {
  const link = status.link;
  const state = byId('link-state');
  const detail = byId('link-detail');
  if (link.state === 'up') {
    state.textContent = 'answering';
    state.className = 'big good';
    detail.textContent = 'peer ' + status.host.peer;
  } else if (link.state === 'lost') {
    state.textContent = 'lost ' + age(hostNow() - link.lostSinceMs);
    state.className = 'big bad';
    detail.textContent = 'since ' + clock(link.lostSinceMs) + ': ' + link.reason +
      (link.lastContactMs ? '; last record ' + clock(link.lastContactMs) : '; no record yet');
  } else {
    state.textContent = status.host.peer === '' ? 'no peer configured' : 'not polled yet';
    state.className = 'big';
    detail.textContent = status.host.peer === '' ? '' : 'peer ' + status.host.peer;
  }
}

function showRound(status) {
  const round = status.lastRound;
  const outcome = byId('round-outcome');
  if (!round) {
    outcome.textContent = 'none yet';
    byId('round-detail').textContent = '';
  } else {
    outcome.textContent = roundText(round);
    outcome.className = 'big ' + (round.outcome === 'completed' ? 'good' : 'bad');
    byId('round-detail').textContent = 'took ' + seconds(round.seconds) + ', ended ' +
      age(hostNow() - round.endedMs) + (round.reason ? ': ' + round.reason : '');
  }
  const r = status.rounds;
  byId('round-counts').textContent = r.total + ' rounds: ' + r.completed + ' completed, ' +
    r['not stored'] + ' not stored, ' + r.failed + ' failed, ' + r['held off'] + ' held off';
}

function showCounts(status) {
  const body = byId('counts').tBodies[0];
  body.replaceChildren();
  for (const unit of status.units) {
    const row = element('tr');
    row.dataset.unit = unit.unit;
    row.appendChild(element('td', null, unit.name));
    row.appendChild(element('td', null, String(unit.points)));
    row.appendChild(element('td', null, String(unit.configured)));
    row.appendChild(element('td', unit.raised > 0 ? 'raised-count' : null, String(unit.raised)));
    row.appendChild(element('td', unit.raisedNotConfigured > 0 ? 'warn-count' : null,
      String(unit.raisedNotConfigured)));
    body.appendChild(row);
    const heading = document.querySelector('.unit[data-unit="' + unit.unit + '"] .unit-counts');
    if (heading) {
      heading.textContent = unit.points + ' points, ' + unit.configured + ' configured, ' +
        unit.raised + ' raised' +
        (unit.raisedNotConfigured ? ', ' + unit.raisedNotConfigured + ' raised, not configured' : '');
    }
  }
}

function raisedSum(cabinet) {
  return cabinet.raised.reduce((a, b) => a + b, 0) +
    cabinet.raisedNotConfigured.reduce((a, b) => a + b, 0);
}

// Not answering first, then raised points (most first), then the site
// file's order.
function ordered(cabinets) {
  const rank = (c) => (c.link.state === 'lost' ? 2 : raisedSum(c) > 0 ? 1 : 0);
  return cabinets.map((cabinet, place) => ({ cabinet, place }))
    .sort((a, b) => rank(b.cabinet) - rank(a.cabinet) ||
      raisedSum(b.cabinet) - raisedSum(a.cabinet) || a.place - b.place)
    .map((entry) => entry.cabinet);
}

function linkText(link, now) {
  if (link.state === 'up') return 'answering';
  if (link.state === 'lost') return 'lost ' + age(now - link.lostSinceMs);
  return 'not polled yet';
}

function cabinetRow(cabinet, now) {
  const row = element('tr', cabinet.link.state === 'lost' ? 'lost' : null);
  row.dataset.cabinet = cabinet.name;
  if (cabinet.name === selected) {
    row.classList.add('selected');
    row.setAttribute('aria-current', 'true');
  }
  const name = element('td');
  const link = element('a', null, cabinet.name);
  link.href = '?cabinet=' + encodeURIComponent(cabinet.name);
  link.addEventListener('click', (event) => {
    event.preventDefault();
    select(cabinet.name);
  });
  name.appendChild(link);
  row.appendChild(name);
  row.appendChild(element('td', cabinet.link.state === 'up' ? 'good' :
    cabinet.link.state === 'lost' ? 'bad' : null, linkText(cabinet.link, now)));
  const round = cabinet.lastRound;
  row.appendChild(element('td', round && round.outcome !== 'completed' ? 'bad' : null,
    round ? roundText(round) : 'none yet'));
  cabinet.raised.forEach((count, unit) => {
    const extra = cabinet.raisedNotConfigured[unit];
    const cell = element('td', count > 0 ? 'raised-count' : null, String(count));
    if (extra > 0) cell.appendChild(element('span', 'warn', ' +' + extra));
    cell.dataset.unit = unit;
    row.appendChild(cell);
  });
  return row;
}

function renderSite() {
  const many = site.cabinets.length > 1;
  byId('site').hidden = !many;
  if (!many) return;
  const cabinets = site.cabinets;
  const count = (state) => cabinets.filter((c) => c.link.state === state).length;
  const waiting = count('unknown');
  const raisedCount = cabinets.filter((c) => raisedSum(c) > 0).length;
  byId('site-summary').textContent = cabinets.length + ' cabinets: ' + count('up') +
    ' answering, ' + count('lost') + ' not answering' +
    (waiting ? ', ' + waiting + ' not polled yet' : '') + '; ' + raisedCount +
    ' with raised points';
  const filter = byId('cabinet-filter').value.trim().toLowerCase();
  const attention = byId('attention-only').checked;
  const shown = ordered(cabinets).filter((c) =>
    (filter === '' || c.name.toLowerCase().includes(filter)) &&
    (!attention || c.link.state === 'lost' || raisedSum(c) > 0));
  const body = byId('cabinets').tBodies[0];
  body.replaceChildren(...shown.slice(0, MAX_ROWS).map((c) => cabinetRow(c, site.nowMs)));
  byId('cabinets-more').textContent = shown.length > MAX_ROWS ?
    'Showing ' + MAX_ROWS + ' of ' + shown.length + ': filter by name to find the others.' :
    shown.length === 0 ? 'No cabinet matches.' : '';
}

function showUnits(status) {
  const heads = document.querySelectorAll('#cabinets .unit-head');
  status.units.forEach((unit, i) => {
    if (heads[i]) heads[i].textContent = unit.name;
  });
}

function sinceText(point, status) {
  // Raised in the host's first record of the cabinet: it may have been
  // raised long before. That record comes with the first round, unless
  // the cabinet did not answer then.
  if (point.firstRecord) {
    return point.sinceMs - status.host.startedMs <= 2000 * status.host.intervalSeconds + 5000 ?
      'at least since the host started, ' + clock(status.host.startedMs) :
      'at least since ' + clock(point.sinceMs) + ', round ' + point.round +
        ': the host\'s first record of this cabinet';
  }
  return clock(point.sinceMs) + ' (' + age(hostNow() - point.sinceMs) + '), round ' + point.round;
}

// The raised points by name, newest first, above everything else of the
// cabinet: what an engineer looks for without hovering over the grid.
function showRaised(status) {
  const body = byId('raised').tBodies[0];
  const stale = lastKnown(status);
  const rows = status.raised.map((point) => {
    const row = element('tr', STATE_CLASS[point.state]);
    row.dataset.index = point.index;
    row.dataset.state = point.state;
    row.dataset.since = point.sinceMs;
    const unit = element('td');
    unit.appendChild(element('span', 'pt ' + STATE_CLASS[point.state]));
    unit.appendChild(document.createTextNode(' ' + point.unitName));
    row.appendChild(unit);
    row.appendChild(element('td', 'name', point.name));
    row.appendChild(element('td', point.signalId === '' ? 'warn' : null,
      point.signalId === '' ? 'not configured' : point.signalId));
    row.appendChild(element('td', null, String(point.register)));
    row.appendChild(element('td', 'since', sinceText(point, status)));
    return row;
  });
  body.replaceChildren(...rows);
  const configured = status.raised.filter((p) => p.signalId !== '').length;
  byId('raised-summary').textContent = status.raised.length === 0 ? '' :
    configured + ' configured' + (status.raised.length > configured ?
      ', ' + (status.raised.length - configured) + ' not configured' : '');
  byId('raised-scroll').hidden = rows.length === 0;
  const none = byId('raised-none');
  none.hidden = rows.length > 0;
  none.textContent = status.link.state === 'unknown' || status.link.lastContactMs === undefined ?
    'No record yet.' : 'No point raised.';
  byId('raised-section').classList.toggle('last-known', stale);
  const note = byId('last-known-raised');
  note.hidden = !stale;
  if (stale) {
    note.textContent = 'Last known: the cabinet\'s record of ' + clock(status.link.lastContactMs) +
      ' (' + age(hostNow() - status.link.lastContactMs) + '); it has not answered since.';
  }
  byId('raised-note').textContent = 'Since: the first round this host saw the point raised. ' +
    'The host keeps this from its start (' + clock(status.host.startedMs) +
    '): a restart begins again.';
}

function showLastKnown(status) {
  const stale = lastKnown(status);
  document.body.classList.toggle('cabinet-lost', stale);
  byId('units').classList.toggle('last-known', stale);
  const note = byId('last-known');
  note.hidden = !stale;
  if (stale) {
    note.textContent = 'Last known, not live: the points as the record of ' +
      clock(status.link.lastContactMs) + ' showed them; the cabinet has not answered since ' +
      clock(status.link.lostSinceMs) + '.';
  }
}

function render() {
  const status = last.status;
  byId('cabinet-name').textContent = status.cabinet || '';
  byId('data-id').textContent = ' · data id ' + status.host.dataId;
  byId('peer').textContent = status.host.peer === '' ? 'no peer' : status.host.peer;
  byId('host-line').textContent = status.host.program + ', started ' +
    clock(status.host.startedMs) + ', polling every ' + status.host.intervalSeconds + ' s';
  if (built !== status.host.startedMs) {
    buildGrid(status);
    built = status.host.startedMs;
  }
  points = status.points;
  const stale = lastKnown(status) ? ' | last known: the record of ' +
    clock(status.link.lastContactMs) : '';
  for (const point of status.points) {
    const cell = cells[point.index];
    if (!cell) continue;
    cell.className = 'pt ' + (STATE_CLASS[point.state] || 'unknown');
    cell.dataset.state = point.state;
    cell.title = describe(point) + stale;
    cell.setAttribute('aria-label', describe(point) + stale);
  }
  const focused = document.activeElement;
  if (focused && focused.dataset && focused.dataset.index !== undefined) {
    showDetail(Number(focused.dataset.index));
  }
  showRaised(status);
  showLastKnown(status);
  showLink(status);
  showRound(status);
  showCounts(status);
  drawPlot(status.rounds.recent);
  showUnits(status);
}

function showNoCabinet(name) {
  const banner = byId('no-cabinet');
  banner.textContent = name === null ? '' : 'This host polls no cabinet named "' + name +
    '": choose one from the list.';
  banner.hidden = name === null;
  document.body.classList.toggle('no-cabinet', name !== null);
  if (name !== null) byId('cabinet-name').textContent = name;
}

function lost(why) {
  if (lostSince === null) lostSince = Date.now();
  const banner = byId('connection');
  banner.textContent = 'Lost the host since ' + clock(lostSince) + ' (' + why +
    '): what is shown is what it said last. Trying again every ' + POLL_MS / 1000 + ' s.';
  banner.hidden = false;
  document.body.classList.add('stale');
}

function connected() {
  lostSince = null;
  byId('connection').hidden = true;
  document.body.classList.remove('stale');
}

async function refresh() {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), TIMEOUT_MS);
  try {
    // The list changes at most once a polling interval: a site of a
    // thousand cabinets is not asked for more often.
    if (site === null ||
        Date.now() - siteAt >= Math.max(POLL_MS, site.host.intervalSeconds * 1000) - POLL_MS / 4) {
      const siteAnswer = await fetch('api/site', { cache: 'no-store', signal: abort.signal });
      if (!siteAnswer.ok) throw new Error('HTTP ' + siteAnswer.status);
      site = await siteAnswer.json();
      siteAt = Date.now();
    }
    if (selected === null && site.cabinets.length > 1) {
      selected = ordered(site.cabinets)[0].name;
      history.replaceState(null, '', '?cabinet=' + encodeURIComponent(selected));
    }
    const wanted = selected;
    const answer = await fetch(wanted === null ? 'api/status' :
      'api/status?cabinet=' + encodeURIComponent(wanted), { cache: 'no-store', signal: abort.signal });
    if (wanted !== selected) return;  // another was chosen meanwhile
    connected();
    if (answer.status === 404 && wanted !== null) {
      showNoCabinet(wanted);
      renderSite();
      return;
    }
    if (!answer.ok) throw new Error('HTTP ' + answer.status);
    last = { status: await answer.json(), at: Date.now() };
    if (wanted !== selected) return;
    showNoCabinet(null);
    renderSite();
    render();
  } catch (error) {
    lost(error.name === 'AbortError' ? 'no answer in ' + TIMEOUT_MS / 1000 + ' s' : error.message);
  } finally {
    clearTimeout(timer);
  }
}

function select(name) {
  selected = name;
  history.pushState(null, '', '?cabinet=' + encodeURIComponent(name));
  if (site) renderSite();
  refresh();
}

async function poll() {
  await refresh();
  setTimeout(poll, POLL_MS);
}

window.addEventListener('popstate', () => {
  selected = new URLSearchParams(location.search).get('cabinet');
  refresh();
});
for (const id of ['cabinet-filter', 'attention-only']) {
  byId(id).addEventListener('input', () => {
    if (site) renderSite();
  });
}

poll();
