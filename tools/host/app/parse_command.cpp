/*
 * Turns argv into one Command. ReadOptions runs getopt-style parsing through cli::ParseOptions,
 * records each option seen in Given and checks single values as they come. KindOf then picks the
 * command from --read-history, --check and --site, in that priority. kRules refuses, in table
 * order, any option the chosen kind does not take, with NotTaken's reason. Only then come the
 * checks that need several options together and the building of the command's struct. Help and
 * version are returned before any of these cross-option checks.
 */
#include "tools/host/app/parse_command.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "tools/host/app/http_address_option.h"
#include "tools/host/history/memory_history.h"
#include "tools/host/history/stored_time.h"
#include "tools/host/output/event_names.h"

namespace vardex::host {
namespace {

// More threads than this would only wait on each other.
constexpr unsigned long kMaxThreads = 256;

// Splits at the first '=': "1=a=b" gives code 1 and payload "a=b", and "5=" gives an empty
// payload. "=x" and a text without '=' are refused.
ControlCommand ParseControl(const char* text) {
    const std::string given = text;
    const auto equals = given.find('=');
    if (equals == std::string::npos || equals == 0)
        throw UsageError("--control takes CODE=PAYLOAD, got \"" + given + "\"");
    const std::string code = given.substr(0, equals);
    char* end = nullptr;
    errno = 0;
    // strtol must use the whole code, so "5x" is refused. The range checks keep a long that does
    // not fit in int from being cut.
    const long value = std::strtol(code.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
        throw UsageError("--control CODE must be a whole number, got \"" + code + "\"");
    return ControlCommand{static_cast<int>(value), given.substr(equals + 1)};
}

// The pause between rounds is waited on the steady clock: a pause beyond
// the end of its range would wrap and poll back to back.
double ParseInterval(const char* text) {
    const double seconds = cli::ParseSeconds(text, "--interval");
    using Clock = std::chrono::steady_clock;
    // room is how many seconds are left from now until steady_clock's largest time point; an
    // interval at or beyond it is refused.
    const double room =
        std::chrono::duration<double>(Clock::time_point::max() - Clock::now()).count();
    if (seconds >= room)
        throw UsageError("--interval " + std::string(text) +
                         " is longer than the clock can hold (less than " +
                         std::to_string(static_cast<long long>(std::floor(room))) + " seconds)");
    return seconds;
}

ShownTable ParseShow(const std::string& text) {
    if (text == "alarms") return ShownTable::Alarms;
    if (text == "registers") return ShownTable::Registers;
    if (text == "changes") return ShownTable::Changes;
    throw UsageError("--show takes alarms, registers or changes, got \"" + text + "\"");
}

TableFormat ParseFormat(const std::string& text) {
    if (text == "text") return TableFormat::Text;
    if (text == "csv") return TableFormat::Csv;
    throw UsageError("--format takes text or csv, got \"" + text + "\"");
}

// --from and --to: an empty one is an unset shell variable, not "no bound".
std::string TimeText(const char* value, const std::string& option) {
    if (*value == '\0') throw UsageError(option + " needs a time, got \"\"");
    return value;
}

// A file option given an empty name: the shell's unset variable, most likely.
std::string FileName(const char* value, const std::string& option) {
    if (*value == '\0') throw UsageError(option + " needs a file name, got \"\"");
    return value;
}

// The long options start at 1000, so their values cannot collide with the character code 'v' that
// stands for -v.
enum OptionId {
    kVerbose = 'v',
    kPlugin = 1000,
    kConfig,
    kWorkdir,
    kNumber,
    kRounds,
    kInterval,
    kEvents,
    kNoRecords,
    kPluginLog,
    kHistory,
    kRestore,
    kCache,
    kControl,
    kQuery,
    kKeepGoing,
    kShow,
    kFormat,
    kCheck,
    kEventsOnly,
    kReadHistory,
    kFrom,
    kTo,
    kHttp,
    kSite,
    kThreads,
    kCabinet,
    kPidFile,
    kRaisedOnly,
};

// The commands, as the options that choose one: --read-history, --check,
// --site; --config otherwise.
enum Kind : unsigned {
    // One bit per command, so kRules can list every command that takes an option as a mask.
    kCabinetRun = 1u << 0,
    kSiteRun = 1u << 1,
    kCabinetCheck = 1u << 2,
    kSiteCheck = 1u << 3,
    kRead = 1u << 4,
};
constexpr unsigned kRuns = kCabinetRun | kSiteRun;
constexpr unsigned kChecks = kCabinetCheck | kSiteCheck;
// --config and --workdir also go with --read-history, which is why kRead is in this mask.
constexpr unsigned kOneCabinet = kCabinetRun | kCabinetCheck | kRead;

// Which commands take each option, in the order their refusals are said:
// what chooses the command first, then what only polling uses.
struct OptionRule {
    int id;
    const char* name;
    unsigned takenBy;
};
// Example: --threads in a --config run gives kind kCabinetRun, which --threads' mask lacks, so
// NotTaken answers "--threads needs --site". When several options are refused, the earliest in
// this table is the one reported.
constexpr OptionRule kRules[] = {
    {kCabinet, "--cabinet", kRead},
    {kThreads, "--threads", kSiteRun},
    {kConfig, "--config", kOneCabinet},
    {kSite, "--site", kSiteRun | kSiteCheck | kRead},
    {kWorkdir, "--workdir", kOneCabinet},
    {kNumber, "--number", kCabinetRun},
    {kCache, "--cache", kCabinetRun},
    {kControl, "--control", kCabinetRun},
    {kQuery, "--query", kCabinetRun},
    {kCheck, "--check", kChecks},
    {kFrom, "--from", kRead},
    {kTo, "--to", kRead},
    {kHttp, "--http", kRuns},
    {kPlugin, "--plugin", kRuns | kChecks},
    {kRounds, "--rounds", kRuns},
    {kInterval, "--interval", kRuns},
    {kEvents, "--events", kRuns},
    {kNoRecords, "--no-records", kRuns},
    {kEventsOnly, "--events-only", kRuns},
    {kPluginLog, "--plugin-log", kRuns},
    {kVerbose, "-v", kRuns},
    {kRestore, "--restore", kRuns},
    {kKeepGoing, "--keep-going", kRuns},
    {kHistory, "--history", kRuns | kRead},
    {kShow, "--show", kRuns | kRead},
    {kFormat, "--format", kRuns | kRead},
    {kRaisedOnly, "--raised-only", kRuns | kRead},
    {kReadHistory, "--read-history", kRead},
    {kPidFile, "--pid-file", kRuns},
};

// Why the command of kind does not take option.
std::string NotTaken(unsigned kind, const std::string& option) {
    // The options whose reason does not depend on the command are answered first, by name.
    if (option == "--cabinet") return "--cabinet needs --read-history";
    if (option == "--from" || option == "--to") return "--from and --to need --read-history";
    if (option == "--config")
        return "--site and --config cannot be combined: a site names each cabinet's "
               "configuration";
    if (option == "--check") return "--read-history and --check cannot be combined";
    if (option == "--pid-file")
        return "--pid-file names a host that polls: --check and --read-history poll nothing";
    // For a site kind, the per-cabinet options get one shared explanation.
    const bool site = (kind & (kSiteRun | kSiteCheck)) != 0;
    if (site && (option == "--workdir" || option == "--number" || option == "--cache" ||
                 option == "--control" || option == "--query"))
        return option +
               " goes with --config, not --site: a site gives each cabinet its number and "
               "working directory, and takes no cache, control or query";
    if (option == "--threads" && !site) return "--threads needs --site";
    // Any other option refused by a check is one that only polling uses.
    if ((kind & kChecks) != 0)
        return option == "--http" ? "--http serves the status while polling; --check polls nothing"
                                  : "--check polls nothing: " + option + " does not go with it";
    // The run kinds' refusals are all answered above, so what reaches here is an option refused by
    // --read-history.
    return "--read-history polls nothing: " + option + " does not go with it";
}

// The options as given, before they are a command.
struct Given {
    // Every option seen, flags included; Has() tests this set, never a value, so a flag with no
    // value still counts.
    std::set<int> ids;
    std::string plugin;
    std::string config;
    std::string site;
    std::optional<unsigned> threads;
    std::string cabinet;
    std::string workdir;
    unsigned number = 1;
    std::optional<unsigned long> rounds;
    double interval = 10.0;
    std::string events;
    std::set<std::string> eventsOnly;
    std::string pluginLog;
    std::string history;
    std::string pidFile;
    std::string cache;
    std::vector<ControlCommand> controls;
    ShownTable show = ShownTable::None;
    TableFormat format = TableFormat::Text;
    // --from and --to stay as typed here; ParseCommand reads them against the clock once both are
    // known.
    std::string from;  // as typed: read against the clock once both are known
    std::string to;
    std::optional<HttpAddress> http;

    bool Has(int id) const { return ids.count(id) != 0; }
};

Given ReadOptions(int argc, char** argv, cli::Request& request) {
    // --verbose maps to the same id as -v, so the two are one option in every later check.
    static const option kOptions[] = {
        {"plugin", required_argument, nullptr, kPlugin},
        {"config", required_argument, nullptr, kConfig},
        {"workdir", required_argument, nullptr, kWorkdir},
        {"number", required_argument, nullptr, kNumber},
        {"rounds", required_argument, nullptr, kRounds},
        {"interval", required_argument, nullptr, kInterval},
        {"events", required_argument, nullptr, kEvents},
        {"no-records", no_argument, nullptr, kNoRecords},
        {"plugin-log", required_argument, nullptr, kPluginLog},
        {"history", required_argument, nullptr, kHistory},
        {"restore", no_argument, nullptr, kRestore},
        {"cache", required_argument, nullptr, kCache},
        {"control", required_argument, nullptr, kControl},
        {"query", no_argument, nullptr, kQuery},
        {"keep-going", no_argument, nullptr, kKeepGoing},
        {"show", required_argument, nullptr, kShow},
        {"format", required_argument, nullptr, kFormat},
        {"check", no_argument, nullptr, kCheck},
        {"events-only", required_argument, nullptr, kEventsOnly},
        {"read-history", no_argument, nullptr, kReadHistory},
        {"from", required_argument, nullptr, kFrom},
        {"to", required_argument, nullptr, kTo},
        {"verbose", no_argument, nullptr, kVerbose},
        {"http", required_argument, nullptr, kHttp},
        {"site", required_argument, nullptr, kSite},
        {"threads", required_argument, nullptr, kThreads},
        {"cabinet", required_argument, nullptr, kCabinet},
        {"pid-file", required_argument, nullptr, kPidFile},
        {"raised-only", no_argument, nullptr, kRaisedOnly},
        {nullptr, 0, nullptr, 0},
    };
    Given given;
    // The id is recorded before its value is parsed. A repeated option overwrites the earlier
    // value, except --control, which is appended.
    request = cli::ParseOptions(argc, argv, kOptions, [&](int id, const char* value) {
        given.ids.insert(id);
        switch (id) {
            case kPlugin: given.plugin = FileName(value, "--plugin"); break;
            case kConfig: given.config = FileName(value, "--config"); break;
            case kWorkdir: given.workdir = FileName(value, "--workdir"); break;
            case kSite: given.site = FileName(value, "--site"); break;
            case kThreads:
                // The limit is kMaxThreads, and 0 is refused separately, so the range is 1 to 256.
                given.threads =
                    static_cast<unsigned>(cli::ParseWholeNumber(value, kMaxThreads, "--threads"));
                if (*given.threads == 0) throw UsageError("--threads needs at least 1");
                break;
            case kCabinet:
                if (*value == '\0') throw UsageError("--cabinet needs a name, got \"\"");
                given.cabinet = value;
                break;
            case kNumber:
                given.number = static_cast<unsigned>(
                    cli::ParseWholeNumber(value, std::numeric_limits<unsigned>::max(), "--number"));
                break;
            case kRounds:
                given.rounds = cli::ParseWholeNumber(
                    value, std::numeric_limits<unsigned long>::max(), "--rounds");
                break;
            case kInterval: given.interval = ParseInterval(value); break;
            case kEvents: given.events = FileName(value, "--events"); break;
            case kPluginLog: given.pluginLog = FileName(value, "--plugin-log"); break;
            case kHistory: given.history = FileName(value, "--history"); break;
            case kPidFile: given.pidFile = FileName(value, "--pid-file"); break;
            case kCache: given.cache = FileName(value, "--cache"); break;
            case kControl: given.controls.push_back(ParseControl(value)); break;
            case kShow: given.show = ParseShow(value); break;
            case kFormat: given.format = ParseFormat(value); break;
            case kEventsOnly: given.eventsOnly = ParseEventNames(value); break;
            case kFrom: given.from = TimeText(value, "--from"); break;
            case kTo: given.to = TimeText(value, "--to"); break;
            case kHttp: given.http = ParseHttpAddress(value); break;
            // A flag carries no value, and its id in given.ids is all that is recorded for it.
            default: break;  // a switch: given is all it says
        }
    });
    return given;
}

// --read-history outranks --check, so both together give kRead, and kRules then refuses --check.
unsigned KindOf(const Given& given) {
    const bool site = given.Has(kSite);
    if (given.Has(kReadHistory)) return kRead;
    if (given.Has(kCheck)) return site ? kSiteCheck : kCabinetCheck;
    return site ? kSiteRun : kCabinetRun;
}

std::optional<TablesChoice> Tables(const Given& given) {
    // This also refuses --raised-only without any --show, since None is not Alarms.
    if (given.Has(kRaisedOnly) && given.show != ShownTable::Alarms)
        throw UsageError(
            "--raised-only goes with --show alarms (--show changes lists the raised points "
            "at the start and every change)");
    // Without --show no table is written, and nullopt says so.
    if (given.show == ShownTable::None) return std::nullopt;
    return TablesChoice{given.show, given.format, given.Has(kRaisedOnly)};
}

PollingChoices Polling(const Given& given) {
    // The checks run in this order, and the first one that fails is the one reported.
    if (given.Has(kRestore) && given.history.empty())
        throw UsageError("--restore needs --history FILE");
    if (given.Has(kFormat) && given.show == ShownTable::None)
        throw UsageError("--format needs --show");
    if (given.Has(kNoRecords) && given.events.empty())
        throw UsageError("--no-records needs --events");
    if (given.Has(kEventsOnly) && given.events.empty())
        throw UsageError("--events-only needs --events");
    if (given.show == ShownTable::Changes)
        throw UsageError(
            "--show changes reads the history (--read-history); while polling, the alarm lines "
            "and --events-only alarm say what changed");
    // Both writers would share standard output, so the two together are refused.
    if (given.events == "-" && given.show != ShownTable::None)
        throw UsageError(
            "--events - and --show both write to standard output: give --events a file");
    if (given.Has(kVerbose) && !given.pluginLog.empty())
        throw UsageError(
            "-v shows the plugin's lines here, --plugin-log sends them to a file: "
            "give one of them");
    if (given.pluginLog == "-")
        throw UsageError(
            "--plugin-log takes a file: standard output carries the events and tables");
    PollingChoices polling;
    polling.plugin = given.plugin;
    polling.rounds = given.rounds;
    polling.interval = given.interval;
    // Events are configured only when a file or "-" was named; --no-records clears records.
    if (!given.events.empty())
        polling.events = EventsChoice{given.events, !given.Has(kNoRecords), given.eventsOnly};
    polling.pluginLog = given.pluginLog;
    polling.verbose = given.Has(kVerbose);
    polling.history = given.history;
    polling.pidFile = given.pidFile;
    polling.restore = given.Has(kRestore);
    polling.keepGoing = given.Has(kKeepGoing);
    polling.show = Tables(given);
    polling.http = given.http;
    return polling;
}

}  // namespace

// The macro joins the string literal at compile time, while the history size is appended with
// std::to_string, so the text is built with operator+ at run time.
std::string HostUsage() {
    return "Usage: vardex-host --config FILE [options]\n"
           "   or: vardex-host --site FILE [--threads N] [options]\n"
           "   or: vardex-host --config FILE [--workdir DIR] --check\n"
           "   or: vardex-host --site FILE --check\n"
           "   or: vardex-host --history FILE --read-history --show alarms|registers|changes\n"
           "                   [--raised-only] [--from TIME] [--to TIME] [--format text|csv]\n"
           "                   [--config FILE [--workdir DIR] | --site FILE] [--cabinet NAME]\n"
           "Loads the vardex306m_3 plugin as the site host does and drives one device, or\n"
           "one device per cabinet of a site, polled by a pool of threads.\n"
           "\n"
           "  --plugin PATH         plugin to load (default: vardex306m_3.so beside this program, "
           "or\n"
           "                        the installed one, in " VARDEX_PLUGINDIR_FROM_BINDIR
           "/ from it)\n"
           "  --config FILE         device configuration JSON, handed to Init and InitSetting "
           "(required)\n"
           "  --workdir DIR         change to DIR before InitSetting (the signal file is searched "
           "in ./ini/)\n"
           "  --site FILE           a site of cabinets instead of --config: a JSON object whose\n"
           "                        \"cabinets\" list names each cabinet (\"name\"), its device\n"
           "                        configuration (\"device\" object or \"config\" file) and\n"
           "                        \"workdir\"; one device per cabinet, events, history rows,\n"
           "                        tables and lines name the cabinet\n"
           "  --threads N           with --site: poll the cabinets with N threads (default: as\n"
           "                        many as cabinets, at most 4); a cabinet is never polled by\n"
           "                        two at once\n"
           "  --check               check the configuration (the mode in use, members nothing\n"
           "                        reads, the peer polled: none is an error) and the signal\n"
           "                        file the device would load (alarm points configured per\n"
           "                        unit), poll nothing; with --site each file once, each\n"
           "                        cabinet under its name, one verdict; exit 0 when usable,\n"
           "                        1 when not\n"
           "  --number N            device number passed to Init (default 1)\n"
           "  --rounds N            poll N times (each cabinet), then exit (default: until SIGINT "
           "or SIGTERM)\n"
           "  --interval SECONDS    pause between two polls, fractions and 0 allowed (default "
           "10);\n"
           "                        with --site each cabinet's rounds are due this far apart, the\n"
           "                        first spread over the first interval\n"
           "  --events FILE         append every event as one JSON object per line; - for standard "
           "output\n"
           "  --no-records          leave the record's hex out of the publish and history events\n"
           "  --events-only NAMES   keep only these events, comma-separated: alarm,link,summary "
           "keeps\n"
           "                        what changed and the end of the run\n"
           "  --plugin-log FILE     append the plugin's own lines to FILE (default: "
           "vardex306m_3.log in\n"
           "                        the directory the host is started in)\n"
           "  -v, --verbose         show the plugin's own lines on standard error instead, after\n"
           "                        \"vardex306m_3: \"\n"
           "  --history FILE        keep the device's stored records in this SQLite database\n"
           "                        (default: in memory, the newest " +
           std::to_string(kMemoryHistoryRecords) +
           " records)\n"
           "  --restore             with --history: load the newest stored record of the "
           "device's data id\n"
           "                        before the first poll\n"
           "  --cache FILE          load the file's bytes as a cached record before the first "
           "poll\n"
           "  --control CODE=PAYLOAD  send a control command before the first poll; repeatable\n"
           "  --query               query a value after every poll and report the answer\n"
           "  --keep-going          poll on when InitSetting throws (default: stop, exit status "
           "1)\n"
           "  --show alarms|registers  after every completed round, print a table of the record's\n"
           "                        alarm points or registers on standard output\n"
           "  --format text|csv     the table's format (default text)\n"
           "  --raised-only         with --show alarms: list only the raised points\n"
           "  --read-history        print the records stored in --history as --show tables, "
           "oldest first,\n"
           "                        poll nothing; with --config only its data id's, with the "
           "signal\n"
           "                        file's ids; with --site each cabinet's, with its own ids;\n"
           "                        --show changes: one row per alarm point raised or cleared\n"
           "                        between two records, the points raised in the first record\n"
           "                        as \"already raised\"\n"
           "  --cabinet NAME        with --read-history: only this cabinet's records\n"
           "  --from TIME, --to TIME  with --read-history: the records stored from, to this local\n"
           "                        time: -1h, 30m, -2d or \"2 hours ago\" (before now), now,\n"
           "                        today, yesterday, 15:00 (the latest 15:00; in --to the first\n"
           "                        after --from), 2026-12-13, \"2026-12-13 08:20\" or\n"
           "                        2026-12-13T08:20:01; --to 2026-12-13 takes the whole day\n"
           "  --http [ADDRESS:]PORT  while polling, serve a live status page (/), Prometheus\n"
           "                        metrics (/metrics) and the status as JSON (/api/status;\n"
           "                        with --site: /api/status?cabinet=NAME and /api/site);\n"
           "                        ADDRESS defaults to 127.0.0.1, port 0 picks a free one;\n"
           "                        read-only: GET and HEAD only\n"
           "  --pid-file FILE       write the host's process id to FILE once it runs, remove "
           "it at the\n"
           "                        end; refused while another host runs with FILE (it stays "
           "locked)\n"
           "  -h, --help            show this help\n"
           "  --version             show the program's version\n"
           "\n"
           "Standard error: the host's own lines: the start-up line (first; it names the file\n"
           "of the plugin's lines), each round's outcome, a line every 10 s while a round\n"
           "waits on a slow peer, alarms raised and cleared, the cabinet lost and back, a\n"
           "summary at the end (the alarms last known while the cabinet is unreachable).\n"
           "Signals: SIGINT and SIGTERM stop the run at any moment, with the summary once the\n"
           "device runs; SIGHUP opens the --events file and the plugin's log anew (logrotate).\n"
           "Exit status: 0 when every round completed and stored its record, 1 when one did not,\n"
           "InitSetting threw, the device refused a --cache or --restore record, an output could\n"
           "not be written or a signal stopped the start, 2 for a command line, a file or an\n"
           "--http address that cannot be used (nothing polled).\n";
}

Command ParseCommand(int argc, char** argv) {
    cli::Request request = cli::Request::Run;
    const Given given = ReadOptions(argc, argv, request);
    // Help and version win over every cross-option check. A bad value is still refused earlier, in
    // ReadOptions.
    if (request == cli::Request::Help) return HelpCommand{};
    if (request == cli::Request::Version) return VersionCommand{};

    const unsigned kind = KindOf(given);
    // Each option given is checked against the kind's bit, and the first refusal in kRules order
    // is thrown.
    for (const OptionRule& rule : kRules)
        if (given.Has(rule.id) && (rule.takenBy & kind) == 0)
            throw UsageError(NotTaken(kind, rule.name));

    const CabinetFiles cabinetFiles{given.config, given.workdir};
    if (kind == kRead) {
        if (given.history.empty()) throw UsageError("--read-history needs --history FILE");
        if (given.show == ShownTable::None)
            throw UsageError("--read-history needs --show alarms, registers or changes");
        // kRules lets --read-history take both --config and --site, so the two together are
        // refused here, with the same reason a site run would give.
        if (given.Has(kSite) && given.Has(kConfig))
            throw UsageError(NotTaken(kSiteRun, "--config"));
        if (given.Has(kSite) && given.Has(kWorkdir))
            throw UsageError(
                "--workdir goes with --config, not --site: a site gives each "
                "cabinet its working directory");
        ReadHistoryCommand read;
        read.history = given.history;
        // Safe to dereference: show was checked against None just above, so Tables returns a
        // value.
        read.tables = *Tables(given);
        // Both bounds are read against one local time taken here, so relative times such as -1h
        // share the same "now".
        const StoredTimeRange range = ParseStoredTimeRange(
            given.from, given.to, boost::posix_time::second_clock::local_time());
        read.from = range.from;
        read.to = range.to;
        // The cabinet's files are passed only when --config was given.
        if (!given.config.empty()) read.cabinetFiles = cabinetFiles;
        read.site = given.site;
        read.cabinet = given.cabinet;
        return read;
    }
    // Neither file names anything to check or poll.
    if (given.config.empty() && given.site.empty())
        throw UsageError("--config FILE is required (or --site FILE for a site of cabinets)");
    // The check commands take no polling options, since kRules has already refused those; Polling
    // is not called for them.
    if (kind == kSiteCheck) return CheckCommand{SiteFile{given.site}};
    if (kind == kCabinetCheck) return CheckCommand{cabinetFiles};
    if (kind == kSiteRun) {
        SiteCommand site;
        site.site = given.site;
        site.polling = Polling(given);
        site.threads = given.threads;
        return site;
    }
    // What is left is the --config run, the only command that carries a number, a cache, controls
    // and a query.
    CabinetCommand cabinet;
    cabinet.cabinet = cabinetFiles;
    cabinet.polling = Polling(given);
    cabinet.number = given.number;
    cabinet.cache = given.cache;
    cabinet.controls = given.controls;
    cabinet.query = given.Has(kQuery);
    return cabinet;
}

}  // namespace vardex::host
