#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/cli/command_line.h"
#include "tools/host/output/record_tables.h"
#include "tools/http/http_address.h"

namespace vardex::host {

using cli::UsageError;

struct ControlCommand {
    int code = 0;
    std::string payload;
};

struct HostOptions {
    std::string plugin;  // empty: vardex306m_3.so beside the executable
    std::string config;
    std::string site;  // a site of cabinets instead of --config
    std::optional<unsigned> threads;  // --site: the pool; empty: min(cabinets, 4)
    std::string cabinet;  // --read-history: only this cabinet's rows
    std::string workdir;
    unsigned number = 1;
    std::optional<unsigned long> rounds;  // empty: until SIGINT/SIGTERM
    double interval = 10.0;  // seconds between two rounds
    std::string events;  // empty: none; "-": standard output
    bool eventRecords = true;  // --no-records clears it
    std::set<std::string> eventsOnly;  // empty: every event
    std::string pluginLog;  // empty: to DefaultPluginLog(), or with verbose to standard error
    bool verbose = false;  // -v: the plugin's lines on standard error
    std::string history;  // empty: in memory only
    bool restore = false;
    std::string cache;
    std::vector<ControlCommand> controls;
    bool query = false;
    bool keepGoing = false;
    ShownTable show = ShownTable::None;
    TableFormat format = TableFormat::Text;
    bool check = false;
    bool readHistory = false;  // print the stored records of --history, poll nothing
    std::string from;  // --read-history's range, local time; empty: open
    std::string to;
    std::optional<HttpAddress> http;  // empty: no status page
    std::string pidFile;  // empty: none
    cli::Request request = cli::Request::Run;
};

// Throws UsageError.
HostOptions ParseHostOptions(int argc, char** argv);

std::string HostUsage();

// Where the plugin's lines go without --plugin-log or -v: "<plugin>.log"
// (vardex306m_3.log for vardex306m_3.so) in the directory the host was
// started in, as an absolute path, so that the start-up line names it
// whatever --workdir says.
std::string DefaultPluginLog(const std::string& pluginPath);

}  // namespace vardex::host
