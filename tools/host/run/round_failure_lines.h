#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>

#include "tools/host/run/plugin_output.h"

namespace vardex::host {

// The plugin's lines name no cabinet, and in a site every thread's rounds
// write to the one standard output: what one thread collects after its
// call may be another's. The "round failed: " lines collected by any thread
// are kept here until the round they belong to takes its own: a failed
// connection names its peer ("round failed: connect to 192.0.2.10:502:
// ..."). A failed request names no peer; its round takes no line, and
// says so. Safe from any thread.
class RoundFailureLines {
public:
    explicit RoundFailureLines(PluginOutput& plugin) : plugin_(plugin) {}

    // Collects what the plugin wrote so far (PluginOutput::Collect) and
    // returns, taking it, the reason of the round failure that names peer
    // ("192.0.2.10:502"); empty when there is none.
    std::string Take(const std::string& peer, std::chrono::milliseconds wait);

    // Lines no round has taken, oldest dropped first.
    static constexpr std::size_t kKept = 1024;

private:
    PluginOutput& plugin_;
    std::mutex mutex_;
    std::deque<std::string> untaken_;  // the reasons, after "round failed: "
};

// The text after "round failed: " of the plugin's line for a failed round.
extern const std::string kRoundFailed;

}  // namespace vardex::host
