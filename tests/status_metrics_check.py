"""/metrics of a host polling vardex-sim, read by the Prometheus client
library's parser of the text format (Debian's python3-prometheus-client),
its figures compared with the events of the same run: rounds by outcome,
the round-time histogram, the last completed round, the polling interval,
the link, each configured point raised and the points raised per unit,
the history's writes. Signal ids with markup, quotes and backslashes come
back from the labels as they were. Then a site of three cabinets (one
that does not answer): the same series and labels, every sample naming
its cabinet (the one cabinet of --config by its data id), with the
figures of that cabinet's events; a cabinet name with quotes and a
backslash comes back as it was. Label values that are words are
snake_case.

  status_metrics_check.py VARDEX-HOST VARDEX-SIM PLUGIN VARDEX-POINTS"""
import datetime
import json
import sys

from prometheus_client.parser import text_string_to_metric_families

import status_page_run as status

HELD_OFF = ('the configuration names no peer', 'the plugin polled nothing')
OUTCOMES = ('completed', 'not_stored', 'failed', 'held_off')
UNIT_NAMES = ['列头柜', '空调#1', '空调#2', '空调#3', '空调#4']


def outcome(refresh):
    """A round's outcome, as the metrics' label says it."""
    if refresh['completed']:
        return 'completed' if refresh['stored'] else 'not_stored'
    return 'held_off' if refresh.get('reason', '').startswith(HELD_OFF) else 'failed'


def seconds_since_epoch(stamp):
    return datetime.datetime.fromisoformat(stamp).timestamp()


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def scrape(run):
    """/metrics with the events written before it, taken between two rounds
    (of any cabinet)."""
    for _ in range(50):
        before = run.read_events()
        text = run.get('/metrics')
        after = run.read_events()
        if len(before) == len(after):
            return text, after
    raise AssertionError('no scrape between two rounds')


def family_names(text):
    """Each family's type and its samples' label names."""
    return {family.name: (family.type, sorted({tuple(sorted(sample.labels))
                                               for sample in family.samples}))
            for family in text_string_to_metric_families(text)}


# The site's scrape, to compare its series with one cabinet's.
SITE_TEXT = []


def parse(text):
    """name, sorted labels: value. The parser throws at the first line it
    cannot read; no sample twice."""
    samples = {}
    for family in text_string_to_metric_families(text):
        for sample in family.samples:
            key = (sample.name, tuple(sorted(sample.labels.items())))
            check(key not in samples, 'twice: %s' % (key,))
            samples[key] = sample.value
    return samples


# Each cabinet of the site: the registers raised on its simulator, with
# their units (all configured by the signal file).
SITE_RAISED = {'row-a': {1695: 0, 3094: 4}, 'q"uote\\new': {2702: 1}}
SITE_UNREACHABLE = 'row-x'


def check_site(programs):
    site = status.SiteRun(programs, SITE_RAISED, SITE_UNREACHABLE)
    try:
        site.wait_for_rounds(3)
        text, events = scrape(site)
        samples = parse(text)
        names = set(SITE_RAISED) | {SITE_UNREACHABLE}
        check(all(dict(labels).get('cabinet') in names for _, labels in samples),
              [key for key in samples if dict(key[1]).get('cabinet') not in names])

        def value(name, cabinet, **labels):
            labels['cabinet'] = cabinet
            return samples[(name, tuple(sorted(labels.items())))]

        for cabinet in names:
            outcomes = [outcome(e) for e in events
                        if e['event'] == 'refresh' and e['cabinet'] == cabinet]
            check(len(outcomes) >= 3, (cabinet, outcomes))
            for name in OUTCOMES:
                check(value('vardex_host_rounds_total', cabinet, outcome=name) ==
                      outcomes.count(name), (cabinet, name, outcomes))
            check(value('vardex_host_poll_interval_seconds', cabinet) == 1, cabinet)
            check(value('vardex_host_round_duration_seconds_count', cabinet) == len(outcomes),
                  cabinet)
            check(value('vardex_host_link_up', cabinet) ==
                  (0 if cabinet == SITE_UNREACHABLE else 1), cabinet)
            raised = SITE_RAISED.get(cabinet, {})
            for unit, unit_name in enumerate(UNIT_NAMES):
                check(value('vardex_host_alarm_points_raised', cabinet, unit=str(unit),
                            unit_name=unit_name) == list(raised.values()).count(unit),
                      (cabinet, unit))
        points = sorted((dict(labels)['cabinet'], int(dict(labels)['register']),
                         dict(labels)['unit_name'], v)
                        for (name, labels), v in samples.items()
                        if name == 'vardex_host_alarm_point_raised')
        expected = sorted((cabinet, register, UNIT_NAMES[unit], 1.0)
                          for cabinet, raised in SITE_RAISED.items()
                          for register, unit in raised.items())
        check(points == expected, (points, expected))
        SITE_TEXT.append(text)
        print('a site of %d cabinets: %d samples, %d bytes' % (len(names), len(samples),
                                                              len(text.encode())))
    finally:
        site.close()


def main():
    check_site(status.programs(sys.argv))
    run = status.Run(status.programs(sys.argv), interval='0.3')
    try:
        run.wait_for_rounds(3)
        run.sim_command('set 2703 1')
        run.wait_for_rounds(len(run.refreshes()) + 2)
        # The cabinet goes away: failed rounds, the link down.
        run.stop_sim()
        run.wait_for_rounds(len(run.refreshes()) + 3)
        text, events = scrape(run)

        types = {family.name: family.type for family in text_string_to_metric_families(text)}
        check(types.get('vardex_host_round_duration_seconds') == 'histogram', types)
        check(types.get('vardex_host_rounds') == 'counter', types)
        check(types.get('vardex_host_link_up') == 'gauge', types)
        samples = parse(text)
        # The one cabinet of --config is named by its data id.
        cabinet = str(json.loads(run.get('/api/status'))['host']['dataId'])
        check(all(dict(labels).get('cabinet') == cabinet for _, labels in samples),
              [key for key in samples if dict(key[1]).get('cabinet') != cabinet])

        def value(name, **labels):
            labels['cabinet'] = cabinet
            return samples[(name, tuple(sorted(labels.items())))]

        refreshes = [e for e in events if e['event'] == 'refresh']
        outcomes = [outcome(r) for r in refreshes]
        check(outcomes.count('completed') >= 5 and outcomes.count('failed') >= 3, outcomes)
        for name in OUTCOMES:
            check(value('vardex_host_rounds_total', outcome=name) == outcomes.count(name),
                  (name, outcomes))
        check(value('vardex_host_poll_interval_seconds') == 0.3, 'the interval')

        durations = [r['seconds'] for r in refreshes]
        check(value('vardex_host_round_duration_seconds_count') == len(durations), durations)
        check(abs(value('vardex_host_round_duration_seconds_sum') - sum(durations)) < 1e-6,
              durations)
        buckets = [(labels, v) for (name, labels), v in samples.items()
                   if name == 'vardex_host_round_duration_seconds_bucket']
        check(len(buckets) == 13, buckets)
        for labels, count in buckets:
            bound = float(dict(labels)['le'])
            check(count == sum(1 for d in durations if d <= bound), (bound, count, durations))

        last = [r for r in refreshes if r['completed']][-1]
        check(abs(value('vardex_host_last_completed_round_timestamp_seconds') -
                  seconds_since_epoch(last['time'])) < 0.05, last)
        check(value('vardex_host_link_up') == 0, 'the simulator is gone')

        history = [e for e in events if e['event'] == 'history']
        check(value('vardex_host_history_writes_total', outcome='stored') ==
              sum(1 for e in history if e['stored']), history)
        check(value('vardex_host_history_writes_total', outcome='not_stored') ==
              sum(1 for e in history if not e['stored']), history)

        # Each configured point raised in the last completed round, and no
        # other.
        last_round = [i for i, e in enumerate(events) if e is last][0]
        first_check = max(i for i, e in enumerate(events[:last_round]) if e['event'] == 'publish')
        reported = {e['texts'][0]: e for e in events[first_check:last_round]
                    if e['event'] == 'check_bool'}
        registers = {name: register for name, register in run.table}
        points = {dict(labels)['signal_id']: (dict(labels), v) for (name, labels), v
                  in samples.items() if name == 'vardex_host_alarm_point_raised'}
        raised_ids = sorted(signal_id for signal_id, e in reported.items() if e['state'])
        check(sorted(points) == raised_ids, (sorted(points), raised_ids))
        check(len(raised_ids) < len(reported), 'some configured points are clear')
        check(status.HOSTILE_ID in points and status.QUOTED_ID in points, sorted(points))
        raised_per_unit = [0] * 5
        for signal_id, (labels, raised) in points.items():
            event = reported[signal_id]
            check(raised == 1, (signal_id, raised, event))
            check(labels['name'] == event['texts'][2], (labels, event))
            check(int(labels['register']) == registers[labels['name']], labels)
            unit = 0 if labels['name'].startswith('列头柜') else int(labels['name'][3])
            check(int(labels['unit']) == unit and labels['unit_name'] == UNIT_NAMES[unit], labels)
            raised_per_unit[unit] += 1
        check('0201002' in points, 'raised on the simulator during the run')
        for unit, raised in enumerate(raised_per_unit):
            check(value('vardex_host_alarm_points_raised', unit=str(unit),
                        unit_name=UNIT_NAMES[unit]) == raised, (unit, raised))
        check(value('vardex_host_alarm_points_raised_not_configured', unit='0',
                    unit_name='列头柜') == 1, 'register 1696 is raised without an id')
        # The same series with one cabinet as with a site (the site check's
        # scrape, kept by main).
        check(family_names(text) == family_names(SITE_TEXT[0]),
              (family_names(text), family_names(SITE_TEXT[0])))

        # /api/status says the same, as JSON.
        api = json.loads(run.get('/api/status'))
        check(api['rounds']['total'] == len(refreshes) or
              api['rounds']['total'] == len(run.refreshes()), api['rounds'])
        check(api['link']['state'] == 'lost' and api['link']['reason'], api['link'])
        check(len(api['points']) == 570, len(api['points']))
        check(api['points'][0]['signalId'] == status.HOSTILE_ID, api['points'][0])
        # The raised points newest first: the one raised during the run, then
        # those of the first record, each since then.
        raised = [(p['register'], p['firstRecord']) for p in api['raised']]
        expected = [(2703, False)] + sorted(
            (register, True) for register in list(status.RAISED) + list(status.RAISED_NOT_CONFIGURED))
        check([raised[0]] + sorted(raised[1:]) == expected, raised)
        first = [p for p in api['raised'] if p['firstRecord']]
        check(len({p['round'] for p in first}) == 1 and api['raised'][0]['round'] > first[0]['round'],
              api['raised'])
        return 0
    finally:
        run.close()


if __name__ == '__main__':
    sys.exit(main())
