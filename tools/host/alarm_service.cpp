/*
 * Records each alarm's raised or cleared state under a lock and writes one line only when that
 * state changes. It also marks that something changed, which TakeChanged reports once and then
 * resets.
 */
#include "tools/host/alarm_service.h"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace vardex::host {

bool AlarmService::Report(const std::string& signalId, const std::string& alarmId,
                          const std::string& name, const std::string& message, bool raised) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // operator[] starts an unseen alarm at false, so a first report of "cleared" writes
        // nothing and returns false.
        bool& state = states_[{signalId, alarmId}];
        if (state == raised) return false;
        state = raised;
        changed_ = true;
    }
    // The digital points carry their name twice; other checks carry a
    // message worth showing.
    const bool showMessage = !message.empty() && message != name;
    std::string when =
        boost::posix_time::to_iso_extended_string(boost::posix_time::second_clock::local_time());
    // Position 10 holds the 'T' between date and time, which becomes a space.
    when[10] = ' ';
    lines_.WriteLine(lead_ + "alarm " + std::string(raised ? "raised" : "cleared") + ": " + name +
                     " [id " + alarmId + "]" + (showMessage ? " " + message : "") + " at " + when);
    return true;
}

bool AlarmService::TakeChanged() {
    const std::lock_guard<std::mutex> lock(mutex_);
    const bool changed = changed_;
    changed_ = false;
    return changed;
}

}  // namespace vardex::host
