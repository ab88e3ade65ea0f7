#pragma once

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "tools/host/output/shown_table.h"
#include "tools/host/run/run_settings.h"
#include "tools/http/http_address.h"

// What the command line asks vardex-host to do: one of a few commands,
// each holding only what it uses. Everything after the parse works on the
// command, never on the options it came from.
namespace vardex::host {

// --events FILE, "-" for standard output.
struct EventsChoice {
    std::string file;
    bool records = true;  // --no-records clears it
    std::set<std::string> only;  // --events-only; empty: every event
};

// --show and --format.
struct TablesChoice {
    ShownTable table = ShownTable::Alarms;
    TableFormat format = TableFormat::Text;
    bool raisedOnly = false;  // --raised-only: the alarm tables list raised points only
};

// The one cabinet of --config: its configuration and where InitSetting
// runs (empty: the directory the host is started in).
struct CabinetFiles {
    std::string config;
    std::string workdir;
};

// What a run that polls takes, one cabinet or a site.
struct PollingChoices {
    std::string plugin;  // empty: vardex306m_3.so beside the program
    std::optional<unsigned long> rounds;  // empty: until SIGINT/SIGTERM
    double interval = 10.0;
    std::optional<EventsChoice> events;
    // The plugin's lines: to this file, or with verbose to standard error;
    // neither: to DefaultPluginLog().
    std::string pluginLog;
    bool verbose = false;
    std::string history;  // empty: in memory only
    std::string pidFile;  // empty: none; locked while the host runs
    bool restore = false;  // needs history
    bool keepGoing = false;
    std::optional<TablesChoice> show;
    std::optional<HttpAddress> http;
};

// --config FILE: one cabinet polled.
struct CabinetCommand {
    CabinetFiles cabinet;
    PollingChoices polling;
    unsigned number = 1;  // handed to Init
    std::string cache;  // empty: none
    std::vector<ControlCommand> controls;
    bool query = false;
};

// --site FILE: every cabinet of a site polled by a pool of threads.
struct SiteCommand {
    std::string site;
    PollingChoices polling;
    std::optional<unsigned> threads;  // empty: min(cabinets, 4)
};

// --site FILE alone: what a check or a run reads of a site.
struct SiteFile {
    std::string site;
};

// --check: the configuration and the signal file of one cabinet or of
// every cabinet of a site; nothing polled.
struct CheckCommand {
    std::variant<CabinetFiles, SiteFile> target;
};

// --read-history: the records stored in a history, as tables; nothing
// polled. With a configuration, only its data id's records, with the ids
// of the signal file its device would load; with a site, each cabinet's
// records with its own.
struct ReadHistoryCommand {
    std::string history;
    TablesChoice tables;
    std::string from;  // as ParseStoredTimeRange gives it; empty: open
    std::string to;
    std::optional<CabinetFiles> cabinetFiles;
    std::string site;  // --site: its cabinets' rows; empty: none given
    std::string cabinet;  // --cabinet: only this cabinet's rows; empty: all
};

struct HelpCommand {};
struct VersionCommand {};

using Command = std::variant<HelpCommand, VersionCommand, CabinetCommand, SiteCommand, CheckCommand,
                             ReadHistoryCommand>;

}  // namespace vardex::host
