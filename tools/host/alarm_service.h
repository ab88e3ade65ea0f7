#pragma once

#include <map>
#include <ostream>
#include <string>
#include <utility>

namespace vardex::host {

// The host's alarm service: the last state of every point, by signal id
// and alarm id, and one readable line whenever a point is raised or cleared.
// A point is taken as clear until it is first reported.
class AlarmService {
public:
    explicit AlarmService(std::ostream& lines) : lines_(lines) {}

    // Returns whether the point's state changed.
    bool Report(const std::string& signalId, const std::string& alarmId, const std::string& name,
                const std::string& message, bool raised);

    // Whether any point changed since the last call.
    bool TakeChanged();

    std::size_t RaisedCount() const;

private:
    std::ostream& lines_;
    std::map<std::pair<std::string, std::string>, bool> states_;
    bool changed_ = false;
};

}  // namespace vardex::host
