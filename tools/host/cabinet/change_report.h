#pragma once

#include <string>
#include <utility>

#include "tools/host/cabinet/cabinet_state.h"
#include "tools/host/output/event_log.h"
#include "tools/host/output/output_stream.h"

namespace vardex::host {

// What a round changed, said once: an "alarm" event for each point raised
// or cleared (configured or not), a "link" event when the cabinet is lost
// or back, and a line for each on standard error. The points the device
// reports already have their line from the alarm service, before the round
// line; a point the signal file gives no id gets its own line here, in the
// same place, since the site host never hears of it. A cabinet with few
// points configured can have hundreds of others raised at once: a handful
// of them are named, the rest counted.
class ChangeReport {
public:
    // Not-configured points named per round and direction; the rest counted.
    static constexpr std::size_t kNamedNotConfigured = 5;

    // lead starts each line: "vardex-host: ", with the cabinet's name in a site.
    ChangeReport(EventLog& events, OutputStream& console, std::string lead = "vardex-host: ")
        : events_(events), console_(console), lead_(std::move(lead)) {}

    // The events of the round's changes and the lines of its alarms: before
    // the round line, where the alarm service's lines are.
    void WriteAlarms(unsigned long round, const RoundChanges& changes);
    // The line of a cabinet lost or back: after the round line it explains.
    void WriteLink(const RoundChanges& changes);

private:
    EventLog& events_;
    OutputStream& console_;
    const std::string lead_;
};

// "2 alarm(s) raised", with ", 1 more raised but not configured" when a
// point the signal file gives no id is raised: the round line and the
// summary count alike. when follows "raised": " now".
std::string RaisedText(const CabinetSnapshot& cabinet, const std::string& when = "");

}  // namespace vardex::host
