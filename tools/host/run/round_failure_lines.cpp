#include "tools/host/run/round_failure_lines.h"

#include <vector>

namespace vardex::host {

const std::string kRoundFailed = "round failed: ";

std::string RoundFailureLines::Take(const std::string& peer, std::chrono::milliseconds wait) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : plugin_.Collect(wait)) {
        if (line.compare(0, kRoundFailed.size(), kRoundFailed) != 0) continue;
        untaken_.push_back(line.substr(kRoundFailed.size()));
        if (untaken_.size() > kKept) untaken_.pop_front();
    }
    const std::string mine = "connect to " + peer + ": ";
    for (auto it = untaken_.begin(); it != untaken_.end(); ++it)
        if (it->compare(0, mine.size(), mine) == 0) {
            std::string reason = std::move(*it);
            untaken_.erase(it);
            return reason;
        }
    return {};
}

}  // namespace vardex::host
