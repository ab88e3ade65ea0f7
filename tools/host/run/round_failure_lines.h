#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "tools/host/run/plugin_output.h"

namespace vardex::host {

// In a site every thread's rounds write to the one standard output: what
// one thread collects after its call may be another's. Each of the
// plugin's lines starts with its device's prefix ("device 3
// (192.0.2.10:502): ", record_device/device_log.h), which the host works
// out from the number and peer it handed the device; the "round failed: "
// lines collected by any thread are kept here until the round of the device
// they name takes its own. Safe from any thread.
class RoundFailureLines {
public:
    explicit RoundFailureLines(PluginOutput& plugin) : plugin_(plugin) {}

    // Collects what the plugin wrote so far (PluginOutput::Collect) and
    // returns, taking it, the reason of the oldest round failure that the
    // device whose lines start with prefix wrote; empty when there is none.
    std::string Take(const std::string& prefix, std::chrono::milliseconds wait);

    // Lines no round has taken, oldest dropped first.
    static constexpr std::size_t kKept = 1024;

private:
    PluginOutput& plugin_;
    std::mutex mutex_;
    std::deque<std::string> untaken_;  // whole lines, prefix included
};

// The reason of the last "round failed: " line in lines that the device
// whose lines start with prefix wrote; empty when there is none.
std::string ReasonOfFailedRound(const std::vector<std::string>& lines, const std::string& prefix);

}  // namespace vardex::host
