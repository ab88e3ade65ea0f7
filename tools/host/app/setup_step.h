#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include <json/value.h>

#include "tools/host/output/output_stream.h"
#include "tools/host/run/stop_signals.h"

// The steps of a command before anything is polled, and how a command's
// failure becomes its exit status.
namespace vardex::host {

// A problem found before the device runs: one line, exit status 2.
class SetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stop signal before the device runs: nothing was polled, so there is
// nothing to sum up. The step may be waiting (on a file, a long check):
// ends the process here, from the signal thread, status 1.
[[noreturn]] void StopBeforePolling(int signal, const std::string& step);

// Runs step, named for a stop signal when stop is given, turning what it
// throws into a SetupError.
template <typename Step>
auto Setup(StopSignals* stop, const std::string& name, Step step) -> decltype(step()) {
    const auto guarded = [&] {
        try {
            return step();
        } catch (const SetupError&) {
            throw;
        } catch (const std::exception& e) {
            throw SetupError(e.what());
        }
    };
    if (stop != nullptr) return stop->InCall(name, guarded);
    return guarded();
}

// Runs a command: what it returns, or for a SetupError its line on err and
// 2, for anything else thrown its line and 1.
template <typename Body>
int ExitStatusOf(OutputStream& err, Body body) {
    try {
        return body();
    } catch (const SetupError& e) {
        err.WriteLine(std::string("vardex-host: ") + e.what());
        return 2;
    } catch (const std::exception& e) {
        err.WriteLine(std::string("vardex-host: ") + e.what());
        return 1;
    }
}

// --workdir: throws SetupError unless path is a directory.
void RequireDirectory(const std::string& path);

// The configuration's "b_mode", 1 when it has none. Throws SetupError
// naming path when it cannot be read.
std::int32_t OperatingMode(const Json::Value& config, const std::string& path);

}  // namespace vardex::host
