/*
 * Routes the plugin's collected output so that each device's round failure reaches that device's
 * own round, whichever thread collected it. Take works under one mutex: it keeps only lines shaped
 * as "device …): round failed: " in a bounded queue and hands back the oldest one that matches the
 * caller's prefix. ReasonOfFailedRound scans a given list from its end instead, so there the
 * newest match wins.
 */
#include "tools/host/run/round_failure_lines.h"

namespace vardex::host {
namespace {

// The plugin's line for a failed round, after its device's prefix.
const std::string kRoundFailed = "round failed: ";

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// A device's line for a failed round, whichever device wrote it.
bool IsRoundFailure(const std::string& line) {
    // The first "): " ends the prefix; a line without one is never taken as a failure line.
    const std::string::size_type end = line.find("): ");
    return StartsWith(line, "device ") && end != std::string::npos &&
           line.compare(end + 3, kRoundFailed.size(), kRoundFailed) == 0;
}

}  // namespace

std::string RoundFailureLines::Take(const std::string& prefix, std::chrono::milliseconds wait) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (std::string& line : plugin_.Collect(wait)) {
        if (!IsRoundFailure(line)) continue;
        untaken_.push_back(std::move(line));
        // Past kKept lines, the oldest untaken one is dropped, so a device whose round never asks
        // loses that failure instead of the queue growing.
        if (untaken_.size() > kKept) untaken_.pop_front();
    }
    const std::string mine = prefix + kRoundFailed;
    for (auto it = untaken_.begin(); it != untaken_.end(); ++it)
        if (StartsWith(*it, mine)) {
            std::string reason = it->substr(mine.size());
            // The erased iterator is not used again, since the function returns at once.
            untaken_.erase(it);
            return reason;
        }
    return {};
}

std::string ReasonOfFailedRound(const std::vector<std::string>& lines, const std::string& prefix) {
    const std::string mine = prefix + kRoundFailed;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (StartsWith(*it, mine)) return it->substr(mine.size());
    return {};
}

}  // namespace vardex::host
