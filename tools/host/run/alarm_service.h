#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/host/output/output_stream.h"

namespace vardex::host {

// The host's alarm service: the last state of every point, by signal id
// and alarm id, and one readable line whenever a point is raised or cleared.
// A point is taken as clear until it is first reported. Safe from any
// thread: the summary at a stop reads it while the device may report.
class AlarmService {
public:
    // lead starts each line: "vardex-host: ", with the cabinet's name in a site.
    explicit AlarmService(OutputStream& lines, std::string lead = "vardex-host: ")
        : lines_(lines), lead_(std::move(lead)) {}

    // Returns whether the point's state changed.
    bool Report(const std::string& signalId, const std::string& alarmId, const std::string& name,
                const std::string& message, bool raised);

    // Whether any point changed since the last call.
    bool TakeChanged();

private:
    OutputStream& lines_;
    const std::string lead_;
    // A point: its signal id and alarm id, each a SharedText, so that a site
    // of many cabinets holds each id once.
    using Point = std::pair<const std::string*, const std::string*>;

    std::mutex mutex_;
    std::vector<std::pair<Point, bool>> states_;  // sorted by point; a few bytes each
    bool changed_ = false;
};

}  // namespace vardex::host
