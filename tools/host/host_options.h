#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/cli/command_line.h"

namespace vardex::host {

using cli::UsageError;

struct ControlCommand {
    int code = 0;
    std::string payload;
};

struct HostOptions {
    std::string plugin;  // empty: vardex306m_3.so beside the executable
    std::string config;
    std::string workdir;
    unsigned number = 1;
    std::optional<unsigned long> rounds;  // empty: until SIGINT/SIGTERM
    double interval = 10.0;               // seconds between two rounds
    std::string events;                   // empty: none; "-": standard output
    std::string history;                  // empty: in memory only
    bool restore = false;
    std::string cache;
    std::vector<ControlCommand> controls;
    bool query = false;
    bool help = false;
};

// Throws UsageError.
HostOptions ParseHostOptions(int argc, char** argv);

std::string HostUsage();

}  // namespace vardex::host
