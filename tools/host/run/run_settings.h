#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vardex::host {

// --control CODE=PAYLOAD: a control command sent before the first poll.
struct ControlCommand {
    int code = 0;
    std::string payload;
};

// What a run needs of its command: how often and how long it polls, and
// what it does before the first round and after each. A site takes the
// pool's size and whether its history is a file; a cabinet of --config
// the cache, the control commands and the query.
struct RunSettings {
    std::optional<unsigned long> rounds;  // empty: until SIGINT/SIGTERM
    double interval = 10.0;  // seconds between two rounds
    bool keepGoing = false;  // poll on when InitSetting throws
    bool query = false;  // a query after every poll
    bool restore = false;  // the newest stored record loaded before the first poll
    std::string cache;  // the cache file's name, said in its line; its bytes go to Start
    std::vector<ControlCommand> controls;
    bool verbose = false;  // the plugin's lines on standard error
    std::optional<unsigned> threads;  // a site's pool; empty: min(cabinets, 4)
    std::string history;  // the history's file; empty: in memory
};

}  // namespace vardex::host
