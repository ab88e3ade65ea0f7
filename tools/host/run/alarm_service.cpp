#include "tools/host/run/alarm_service.h"

#include <algorithm>
#include <functional>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "tools/common/shared_text.h"

namespace vardex::host {

bool AlarmService::Report(const std::string& signalId, const std::string& alarmId,
                          const std::string& name, const std::string& message, bool raised) {
    {
        const Point point{&SharedText(signalId), &SharedText(alarmId)};
        const std::lock_guard<std::mutex> lock(mutex_);
        const std::less<const std::string*> before;
        auto at = std::lower_bound(
            states_.begin(), states_.end(), point,
            [&](const std::pair<Point, bool>& state, const Point& p) {
                return before(state.first.first, p.first) ||
                       (state.first.first == p.first && before(state.first.second, p.second));
            });
        // A point is clear until it is first reported.
        if (at == states_.end() || at->first != point) at = states_.insert(at, {point, false});
        if (at->second == raised) return false;
        at->second = raised;
        changed_ = true;
    }
    // The digital points carry their name twice; other checks carry a
    // message worth showing.
    const bool showMessage = !message.empty() && message != name;
    std::string when =
        boost::posix_time::to_iso_extended_string(boost::posix_time::second_clock::local_time());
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
