/*
 * Writes every cabinet's status in the Prometheus text exposition format. Exposition collects the
 * HELP/TYPE headers and the sample lines in one string. MetricsText writes each metric family's
 * header once, followed by one group of samples per view in the given order, each labelled first
 * with its cabinet. Label values pass through LabelValue, and numbers through Number, so floats
 * read back exactly.
 */
#include "tools/host/status/status_metrics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "tools/common/utf8_text.h"

namespace vardex::host {
namespace {

// The shortest text that reads back as the same double; whole numbers
// without an exponent ("10", not "1e+01").
std::string Number(double value) {
    // Infinities and NaN use the spellings the format expects.
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    if (std::isnan(value)) return "NaN";
    char text[32];
    // Whole values below 1e15 print with %.0f, so 10.0 becomes "10". Larger ones go through %g and
    // may get an exponent.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    // The loop raises the precision until strtod gives the same double back. 0.1 stops at 1 digit,
    // while 0.30000000000000004 needs 17. Seventeen digits read back as any finite double, so the
    // loop ends on a matching text.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

std::string Number(std::size_t value) { return std::to_string(value); }

double Seconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

class Exposition {
public:
    void Family(const std::string& name, const std::string& type, const std::string& help) {
        text_ += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    void Sample(const std::string& name, const std::string& labels, const std::string& value) {
        text_ += name + (labels.empty() ? "" : "{" + labels + "}") + " " + value + "\n";
    }
    // It is rvalue-qualified so the text is moved out, once, at the end.
    std::string Text() && { return std::move(text_); }

private:
    std::string text_;
};

// "not stored" as a label value: "not_stored".
std::string SnakeCase(std::string text) {
    // Only spaces are replaced; "not stored" becomes "not_stored".
    std::replace(text.begin(), text.end(), ' ', '_');
    return text;
}

std::string Label(const std::string& name, const std::string& value) {
    return name + "=\"" + LabelValue(value) + "\"";
}

}  // namespace

std::string LabelValue(const std::string& text) {
    std::string escaped;
    // Backslash, double quote and newline are escaped as label values require. Escaping runs after
    // EscapeInvalidUtf8, so any backslash that call writes is doubled too.
    for (const char c : EscapeInvalidUtf8(text)) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

std::string CabinetLabel(const HostFacts& host) {
    // An unnamed cabinet is labelled by its dataId: dataId 7 gives cabinet="7".
    return host.cabinet.empty() ? std::to_string(host.dataId) : host.cabinet;
}

std::string MetricsText(const std::vector<std::shared_ptr<const StatusView>>& views) {
    Exposition out;
    // Every sample names its cabinet first.
    const auto labels = [](const StatusView& view, const std::string& rest) {
        const std::string cabinet = Label("cabinet", CabinetLabel(view.host));
        return rest.empty() ? cabinet : cabinet + "," + rest;
    };
    // Each family's samples for all cabinets follow its single header, kept together as the format
    // requires.
    const auto each = [&](const std::function<void(const StatusView&)>& samples) {
        for (const auto& view : views) samples(*view);
    };

    out.Family("vardex_host_rounds_total", "counter",
               "Polling rounds (RefreshStatus calls) by how they ended.");
    each([&](const StatusView& view) {
        for (RoundOutcome outcome : {RoundOutcome::Completed, RoundOutcome::NotStored,
                                     RoundOutcome::Failed, RoundOutcome::HeldOff})
            out.Sample("vardex_host_rounds_total",
                       labels(view, Label("outcome", SnakeCase(OutcomeText(outcome)))),
                       Number(view.rounds.Rounds(outcome)));
    });

    out.Family("vardex_host_round_duration_seconds", "histogram",
               "How long each polling round took, whatever its outcome.");
    each([&](const StatusView& view) {
        const RoundHistory& rounds = view.rounds;
        // The buckets are cumulative: AtMost(i) counts rounds at or below bucket i's bound. The
        // +Inf bucket equals the round count, as the histogram type requires.
        for (std::size_t i = 0; i < kRoundSecondsBuckets.size(); ++i)
            out.Sample("vardex_host_round_duration_seconds_bucket",
                       labels(view, Label("le", Number(kRoundSecondsBuckets[i]))),
                       Number(rounds.AtMost(i)));
        out.Sample("vardex_host_round_duration_seconds_bucket", labels(view, Label("le", "+Inf")),
                   Number(rounds.RoundCount()));
        out.Sample("vardex_host_round_duration_seconds_sum", labels(view, ""),
                   Number(rounds.SecondsSum()));
        out.Sample("vardex_host_round_duration_seconds_count", labels(view, ""),
                   Number(rounds.RoundCount()));
    });

    out.Family("vardex_host_last_completed_round_timestamp_seconds", "gauge",
               "When the last round that published a record ended, in seconds since the epoch; "
               "0 before one.");
    each([&](const StatusView& view) {
        // Without a completed round the sample is 0.
        const auto last = view.rounds.LastCompleted();
        out.Sample("vardex_host_last_completed_round_timestamp_seconds", labels(view, ""),
                   Number(last ? Seconds(*last) : 0.0));
    });

    out.Family("vardex_host_poll_interval_seconds", "gauge",
               "The polling interval (--interval), in seconds.");
    each([&](const StatusView& view) {
        out.Sample("vardex_host_poll_interval_seconds", labels(view, ""),
                   Number(view.host.intervalSeconds));
    });

    out.Family("vardex_host_link_up", "gauge",
               "1 while the cabinet answers, 0 once a round has failed to reach it.");
    each([&](const StatusView& view) {
        // Only Up gives 1; Unknown and Lost both give 0.
        out.Sample("vardex_host_link_up", labels(view, ""),
                   view.cabinet.link.state == LinkState::Up ? "1" : "0");
    });

    // A pointer to a UnitCounts member lets one loop serve both per-unit families.
    const auto perUnit = [&](const std::string& name, const std::string& help,
                             std::size_t UnitCounts::*count) {
        out.Family(name, "gauge", help);
        each([&](const StatusView& view) {
            for (unsigned unit = 0; unit < view.cabinet.units.size(); ++unit)
                out.Sample(name,
                           labels(view, Label("unit", std::to_string(unit)) + "," +
                                            Label("unit_name", UnitName(unit))),
                           Number(view.cabinet.units[unit].*count));
        });
    };
    perUnit("vardex_host_alarm_points_raised",
            "Configured alarm points raised, per unit (0 the cabinet, 1 to 4 the air "
            "conditioners).",
            &UnitCounts::raised);
    perUnit("vardex_host_alarm_points_raised_not_configured",
            "Alarm points raised in the record that the signal file gives no id, per unit.",
            &UnitCounts::raisedNotConfigured);

    // A site of many cabinets with every point configured would make a
    // scrape of tens of megabytes: only the raised points have a sample,
    // and the counts per unit stand for the clear ones.
    out.Family("vardex_host_alarm_point_raised", "gauge",
               "Each configured alarm point raised in the last record: 1; a clear one has no "
               "sample.");
    each([&](const StatusView& view) {
        for (const RaisedSince& since : view.cabinet.raised) {
            const PointStatus point = view.Point(since.index);
            // Only points whose state in this view is Raised get a sample.
            if (point.state != PointState::Raised) continue;
            out.Sample("vardex_host_alarm_point_raised",
                       labels(view, Label("unit", std::to_string(point.unit)) + "," +
                                        Label("unit_name", UnitName(point.unit)) + "," +
                                        Label("name", point.name) + "," +
                                        Label("signal_id", point.signalId) + "," +
                                        Label("register", std::to_string(point.reg))),
                       "1");
        }
    });

    out.Family("vardex_host_history_writes_total", "counter",
               "Records the device handed to the history, by whether they were stored.");
    each([&](const StatusView& view) {
        // The two history counts are one counter, told apart by the outcome label.
        out.Sample("vardex_host_history_writes_total", labels(view, Label("outcome", "stored")),
                   Number(view.rounds.HistoryStored()));
        out.Sample("vardex_host_history_writes_total", labels(view, Label("outcome", "not_stored")),
                   Number(view.rounds.HistoryNotStored()));
    });
    return std::move(out).Text();
}

}  // namespace vardex::host
