#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/unique_fd.h"
#include "tools/host/output/output_stream.h"

namespace vardex::host {

// The plugin writes its diagnostic lines to standard output (std::cout).
// While this object lives, standard output is a pipe: a thread of its own
// reads it and forwards each line, with a prefix, to a sink (standard error
// or the --plugin-log file), so that the host's real standard output
// carries nothing but the host's own output (the events with --events -).
//
// After a plugin call the host calls Collect(): it flushes standard output
// and asks the reader, on a channel of the host's own, to read the pipe
// empty. Every byte the call wrote is in the pipe by then, so once the
// reader answers, everything the call wrote is forwarded, and Collect()
// returns those lines, so that the host can show the plugin's reason for a
// failed round. Nothing of the host's travels in the plugin's stream: no
// text the plugin writes can be taken for the host's bookkeeping. The pipe
// is drained while the call runs: a settings load that logs tens of
// kilobytes never blocks on a full pipe.
class PluginOutput {
public:
    // Takes standard output over. Throws std::runtime_error when the pipe
    // cannot be made. Signals the host waits for must be blocked first: the
    // reader thread inherits the mask.
    PluginOutput(OutputStream& sink, std::string prefix);
    // Forwards what is left and gives standard output back.
    ~PluginOutput();

    PluginOutput(const PluginOutput&) = delete;
    PluginOutput& operator=(const PluginOutput&) = delete;

    // The real standard output, for the host's own output; valid as long as
    // this object lives.
    int RealStdout() const { return realStdout_.Get(); }

    // Waits, at most timeout, until everything written to standard output
    // so far is forwarded; returns the whole lines forwarded since the last
    // call. Safe from any thread.
    std::vector<std::string> Collect(std::chrono::milliseconds timeout);

private:
    void Read();
    // Reads the pipe until it is empty; false at its end.
    bool Drain();
    // Forwards the whole lines in pending_.
    void Consume();

    OutputStream& sink_;
    const std::string prefix_;
    UniqueFd realStdout_;
    UniqueFd readEnd_;  // non-blocking
    UniqueFd wakeRead_;  // the host's channel: one byte per Collect()
    UniqueFd wakeWrite_;
    std::thread reader_;

    std::mutex collecting_;  // one Collect() at a time
    std::mutex mutex_;  // guards what follows
    std::condition_variable passed_;
    std::string pending_;  // read, not yet forwarded: a part line
    std::vector<std::string> lines_;
    unsigned long requested_ = 0;  // Collect() calls so far
    unsigned long drained_ = 0;  // the last of them the reader answered
    bool ended_ = false;
};

}  // namespace vardex::host
