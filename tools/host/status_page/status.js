// The status page: asks the host for /api/status every 2 s and redraws.
// Every text that comes from the host (names, signal ids, reasons) goes
// into the page as text (textContent, title), never as markup.
'use strict';

const POLL_MS = 2000;
const TIMEOUT_MS = 5000;

const STATE_CLASS = {
  'raised': 'raised',
  'clear': 'clear',
  'not configured': 'not-configured',
  'raised, not configured': 'raised-not-configured',
  'unknown': 'unknown',
};
const OUTCOME_COLOUR = {
  'completed': '#2e7d32', 'not stored': '#ef6c00', 'failed': '#c62828', 'held off': '#757575',
};

const byId = (id) => document.getElementById(id);
let built = null;  // the host run the grid was built for (its start time)
let cells = [];  // by point index
let points = [];
let last = null;  // the last answer and when it came
let lostSince = null;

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
    '; green completed, orange not stored, red failed, grey held off';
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
      (link.lastContactMs ? '; last record ' + clock(link.lastContactMs) +
       ' (the points show that record)' : '');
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
    outcome.textContent = 'round ' + round.round + ' ' + round.outcome;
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
    row.appendChild(element('td', unit.raisedNotConfigured > 0 ? 'raised-count' : null,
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

function render() {
  const status = last.status;
  byId('data-id').textContent = String(status.host.dataId);
  byId('peer').textContent = status.host.peer === '' ? 'no peer' : status.host.peer;
  byId('host-line').textContent = status.host.program + ', started ' +
    clock(status.host.startedMs) + ', polling every ' + status.host.intervalSeconds + ' s';
  if (built !== status.host.startedMs) {
    buildGrid(status);
    built = status.host.startedMs;
  }
  points = status.points;
  for (const point of status.points) {
    const cell = cells[point.index];
    if (!cell) continue;
    cell.className = 'pt ' + (STATE_CLASS[point.state] || 'unknown');
    cell.dataset.state = point.state;
    cell.title = describe(point);
    cell.setAttribute('aria-label', describe(point));
  }
  const focused = document.activeElement;
  if (focused && focused.dataset && focused.dataset.index !== undefined) {
    showDetail(Number(focused.dataset.index));
  }
  showLink(status);
  showRound(status);
  showCounts(status);
  drawPlot(status.rounds.recent);
}

function lost(why) {
  if (lostSince === null) lostSince = Date.now();
  const banner = byId('connection');
  banner.textContent = 'Lost the host since ' + clock(lostSince) + ' (' + why +
    '): what is shown is what it said last. Trying again every ' + POLL_MS / 1000 + ' s.';
  banner.hidden = false;
  document.body.classList.add('stale');
}

async function poll() {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), TIMEOUT_MS);
  try {
    const answer = await fetch('api/status', { cache: 'no-store', signal: abort.signal });
    if (!answer.ok) throw new Error('HTTP ' + answer.status);
    last = { status: await answer.json(), at: Date.now() };
    lostSince = null;
    byId('connection').hidden = true;
    document.body.classList.remove('stale');
    render();
  } catch (error) {
    lost(error.name === 'AbortError' ? 'no answer in ' + TIMEOUT_MS / 1000 + ' s' : error.message);
  } finally {
    clearTimeout(timer);
    setTimeout(poll, POLL_MS);
  }
}

poll();
