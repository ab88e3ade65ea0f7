/*
 * Turns the host's command line into HostOptions. cli::ParseOptions walks argv against kOptions
 * and hands each option's id and text to a callback, which fills the matching field and parses
 * numbers, seconds and control commands on the way. Each call sets its field, so a later --number
 * replaces an earlier one, while every --control is appended in order. The rules that involve more
 * than one option are checked only after all options are read. Every failure surfaces as
 * UsageError.
 */
#include "tools/host/host_options.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace vardex::host {
namespace {

// Splits at the first '=', so the payload may itself contain '=': "5=a=b" gives code 5 and payload
// "a=b". An empty payload such as "5=" is accepted, but a missing code ("=x") or a missing '=' is
// not.
ControlCommand ParseControl(const char* text) {
    const std::string given = text;
    const auto equals = given.find('=');
    if (equals == std::string::npos || equals == 0)
        throw UsageError("--control takes CODE=PAYLOAD, got \"" + given + "\"");
    const std::string code = given.substr(0, equals);
    char* end = nullptr;
    // Cleared so that an ERANGE seen afterwards can only have come from this strtol.
    errno = 0;
    const long value = std::strtol(code.c_str(), &end, 10);
    // *end must be the terminator, so "12x" fails here. strtol accepts leading spaces and a sign,
    // so " -3" passes as -3. long may be wider than int, hence the explicit int range check before
    // the cast.
    if (*end != '\0' || errno == ERANGE || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
        throw UsageError("--control CODE must be a whole number, got \"" + code + "\"");
    return ControlCommand{static_cast<int>(value), given.substr(equals + 1)};
}

// Values for the val field of kOptions. They start at 1000, above every character code, so no id
// can be taken for a short option letter.
enum OptionId {
    kPlugin = 1000,
    kConfig,
    kWorkdir,
    kNumber,
    kRounds,
    kInterval,
    kEvents,
    kHistory,
    kRestore,
    kCache,
    kControl,
    kQuery,
    kHelp,
};

}  // namespace

std::string HostUsage() {
    return "Usage: vardex-host --config FILE [options]\n"
           "Loads the vardex306m_3 plugin as the site host does and drives one device.\n"
           "\n"
           "  --plugin PATH         plugin to load (default: vardex306m_3.so beside this program)\n"
           "  --config FILE         device configuration JSON, handed to Init and InitSetting (required)\n"
           "  --workdir DIR         change to DIR before InitSetting (the signal file is searched in ./ini/)\n"
           "  --number N            device number passed to Init (default 1)\n"
           "  --rounds N            poll N times, then exit (default: until SIGINT or SIGTERM)\n"
           "  --interval SECONDS    pause between two polls, fractions and 0 allowed (default 10)\n"
           "  --events FILE         write every event as one JSON object per line; - for standard output\n"
           "  --history FILE        keep the device's stored records in this SQLite database\n"
           "  --restore             with --history: load the newest stored record before the first poll\n"
           "  --cache FILE          load the file's bytes as a cached record before the first poll\n"
           "  --control CODE=PAYLOAD  send a control command before the first poll; repeatable\n"
           "  --query               query a value after every poll and report the answer\n"
           "  --help                show this help\n"
           "\n"
           "Alarms raised and cleared, and every poll's outcome, are written to standard error.\n";
}

HostOptions ParseHostOptions(int argc, char** argv) {
    // Each entry maps a long option name to its OptionId and says whether it takes a value. The
    // all-null entry ends the table, as getopt_long option arrays require.
    static const option kOptions[] = {
        {"plugin", required_argument, nullptr, kPlugin},   {"config", required_argument, nullptr, kConfig},
        {"workdir", required_argument, nullptr, kWorkdir}, {"number", required_argument, nullptr, kNumber},
        {"rounds", required_argument, nullptr, kRounds},   {"interval", required_argument, nullptr, kInterval},
        {"events", required_argument, nullptr, kEvents},   {"history", required_argument, nullptr, kHistory},
        {"restore", no_argument, nullptr, kRestore},       {"cache", required_argument, nullptr, kCache},
        {"control", required_argument, nullptr, kControl}, {"query", no_argument, nullptr, kQuery},
        {"help", no_argument, nullptr, kHelp},             {nullptr, 0, nullptr, 0},
    };

    HostOptions options;
    cli::ParseOptions(argc, argv, kOptions, [&options](int id, const char* value) {
        switch (id) {
        case kPlugin: options.plugin = value; break;
        case kConfig: options.config = value; break;
        case kWorkdir: options.workdir = value; break;
        case kNumber:
            // ParseWholeNumber is capped at unsigned's maximum, so this cast cannot truncate.
            options.number =
                static_cast<unsigned>(cli::ParseWholeNumber(value, std::numeric_limits<unsigned>::max(), "--number"));
            break;
        case kRounds:
            options.rounds = cli::ParseWholeNumber(value, std::numeric_limits<unsigned long>::max(), "--rounds");
            break;
        // ParseSeconds accepts fractions and 0, as the help text promises for --interval.
        case kInterval: options.interval = cli::ParseSeconds(value, "--interval"); break;
        case kEvents: options.events = value; break;
        case kHistory: options.history = value; break;
        case kRestore: options.restore = true; break;
        case kCache: options.cache = value; break;
        case kControl: options.controls.push_back(ParseControl(value)); break;
        case kQuery: options.query = true; break;
        case kHelp: options.help = true; break;
        }
    });
    // Returned before the checks, so --help works alone without --config.
    if (options.help) return options;
    if (options.config.empty()) throw UsageError("--config FILE is required (see --help)");
    // --restore reads the newest stored record, and an in-memory history starts empty, so there
    // would be nothing to restore.
    if (options.restore && options.history.empty()) throw UsageError("--restore needs --history FILE");
    return options;
}

}  // namespace vardex::host
