// vardex-host's command line read into its command, in-process: every
// option lands in the command that takes it, and every option a command
// does not take, or that lacks another, is refused with one line. One case
// runs the program for the exit status and the wording on standard error.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/child_process.h"
#include "tools/host/app/parse_command.h"

namespace {

using namespace vardex::host;

// Builds the argv that main would receive: the program name first, then each argument, then a null
// pointer. args is taken by value, so data() gives writable char pointers into this copy, which
// outlives the ParseCommand call.
Command Parse(std::vector<std::string> args) {
    // The program name sits at index 0, so the parser reads options from argv[1] onward, just as
    // it does for the real program.
    args.insert(args.begin(), "vardex-host");
    std::vector<char*> argv;
    // The pointers stay valid because nothing is added to args after this loop, so its strings are
    // never moved by a reallocation.
    for (std::string& arg : args) argv.push_back(arg.data());
    // The trailing null keeps argv[argc] == nullptr, as main's argv has, for a parser that walks
    // to the null rather than counting.
    argv.push_back(nullptr);
    // argc is args.size() after the insert: it counts the program name but not the null. For
    // {"--help"} that is 2.
    return ParseCommand(static_cast<int>(args.size()), argv.data());
}

// Maps the shown table to its word. Any value other than the three named ones prints as "none".
std::string Text(ShownTable table) {
    return table == ShownTable::Alarms      ? "alarms"
           : table == ShownTable::Registers ? "registers"
           : table == ShownTable::Changes   ? "changes"
                                            : "none";
}

// An absent choice prints as "-". Otherwise it is table/format, plus "/raised" when raisedOnly is
// set: alarms, text and raised-only gives "alarms/text/raised".
std::string Text(const std::optional<TablesChoice>& tables) {
    if (!tables) return "-";
    return Text(tables->table) + (tables->format == TableFormat::Csv ? "/csv" : "/text") +
           (tables->raisedOnly ? "/raised" : "");
}

// Joins config and workdir with "@". A workdir left unset prints as nothing, so the expected text
// reads "c.json@".
std::string Text(const CabinetFiles& files) { return files.config + "@" + files.workdir; }

// Every field of a command, in one line, to compare with a table's.
std::string Described(const PollingChoices& p) {
    std::ostringstream text;
    // rounds prints "-" when unset, so "--rounds 0" (printed "rounds=0") stays distinct from no
    // --rounds. interval prints through the stream, so 0.5 stays "0.5" and 10 prints as "10".
    text << "plugin=" << p.plugin << " rounds=" << (p.rounds ? std::to_string(*p.rounds) : "-")
         << " interval=" << p.interval << " events=";
    // With events set, the line shows the file, then "+records" when records is on, then every
    // name in only, each followed by ";". The expectations show "--events-only link,alarm" coming
    // back as "alarm;link;", so the stored order is not the order given.
    if (p.events) {
        text << p.events->file << (p.events->records ? "+records" : "") << "[";
        for (const std::string& name : p.events->only) text << name << ";";
        text << "]";
    } else {
        text << "-";
    }
    // Flags appear only when set. verbose prints as " -v". http prints address and port with no
    // brackets: "[::1]:0" becomes "::1:0", and a bare "8080" shows the address 127.0.0.1.
    text << " log=" << p.pluginLog << (p.verbose ? " -v" : "") << " history=" << p.history
         << (p.restore ? " restore" : "") << (p.keepGoing ? " keep-going" : "")
         << " show=" << Text(p.show)
         << " http=" << (p.http ? p.http->address + ":" + std::to_string(p.http->port) : "-");
    return text.str();
}

// Visitor for std::visit over Command, with one overload per kind of command. A Command
// alternative with no overload here would not compile at the visit calls.
struct Describe {
    std::string operator()(const HelpCommand&) const { return "help"; }
    std::string operator()(const VersionCommand&) const { return "version"; }
    // Each control prints as code:payload;. The expectations show "310=ab=c" split at its first
    // "=" into 310 and "ab=c", and "-2=" kept as code -2 with an empty payload.
    std::string operator()(const CabinetCommand& c) const {
        std::string text = "cabinet " + Text(c.cabinet) + " number=" + std::to_string(c.number) +
                           " cache=" + c.cache + " controls=";
        for (const ControlCommand& control : c.controls)
            text += std::to_string(control.code) + ":" + control.payload + ";";
        // " query " appears only when query is set, then the polling fields follow, so every
        // cabinet line ends with the same tail as kDefaults.
        return text + (c.query ? " query " : " ") + Described(c.polling);
    }
    std::string operator()(const SiteCommand& c) const {
        return "site " + c.site + " threads=" + (c.threads ? std::to_string(*c.threads) : "-") +
               " " + Described(c.polling);
    }
    // A check targets either a site file or a cabinet's files. When the target is not a SiteFile,
    // std::get<CabinetFiles> is taken; it throws std::bad_variant_access if the target holds
    // anything else.
    std::string operator()(const CheckCommand& c) const {
        if (const auto* site = std::get_if<SiteFile>(&c.target)) return "check site " + site->site;
        return "check cabinet " + Text(std::get<CabinetFiles>(c.target));
    }
    // The tables are put into a TablesChoice so the optional overload of Text prints them. Because
    // that optional is always present, a history read never shows "-" for its table. cabinetFiles
    // does print "-" when absent.
    std::string operator()(const ReadHistoryCommand& c) const {
        return "read " + c.history + " " + Text(TablesChoice{c.tables}) + " from=" + c.from +
               " to=" + c.to + " config=" + (c.cabinetFiles ? Text(*c.cabinetFiles) : "-") +
               " site=" + c.site + " cabinet=" + c.cabinet;
    }
};

// The polling tail when no polling option is given: interval 10, no rounds, events or http, and
// empty plugin, log and history.
const std::string kDefaults = "plugin= rounds=- interval=10 events=- log= history= show=- http=-";

// Parses each row and compares the visitor's one-line description with the expected one. One
// string per row checks every field at once, including the defaults the parser fills in.
TEST(host_command_line, each_option_lands_in_the_command_that_takes_it) {
    // Rows worth noting: "-h" still gives help when --config follows it. "--check" with "--plugin"
    // is taken, and the plugin is simply dropped. "--from 2026-12-13 08:20" is stored as
    // "2026-12-13T08:20". "--raised-only" is accepted for a cabinet's run when it shows alarms.
    const struct {
        std::vector<std::string> args;
        std::string command;
    } cases[] = {
        {{"--help"}, "help"},
        {{"-h", "--config", "c.json"}, "help"},
        {{"--version"}, "version"},
        {{"--config", "c.json"}, "cabinet c.json@ number=1 cache= controls= " + kDefaults},
        {{"--config", "c.json", "--workdir", "w", "--number", "7", "--cache", "k.bin", "--control",
          "310=ab=c", "--control", "-2=", "--query"},
         "cabinet c.json@w number=7 cache=k.bin controls=310:ab=c;-2:; query " + kDefaults},
        {{"--config",     "c.json",       "--plugin",  "p.so",      "--rounds",     "3",
          "--interval",   "0.5",          "--events",  "e.jsonl",   "--no-records", "--events-only",
          "link,alarm",   "--plugin-log", "p.log",     "--history", "h.db",         "--restore",
          "--keep-going", "--show",       "registers", "--format",  "csv",          "--http",
          "8080"},
         "cabinet c.json@ number=1 cache= controls= plugin=p.so rounds=3 interval=0.5 "
         "events=e.jsonl[alarm;link;] log=p.log history=h.db restore keep-going "
         "show=registers/csv http=127.0.0.1:8080"},
        {{"--config", "c.json", "--events", "-", "-v", "--rounds", "0", "--interval", "0"},
         "cabinet c.json@ number=1 cache= controls= plugin= rounds=0 interval=0 "
         "events=-+records[] log= -v history= show=- http=-"},
        {{"--site", "s.json"}, "site s.json threads=- " + kDefaults},
        {{"--site", "s.json", "--threads", "256", "--history", "h.db", "--restore", "--show",
          "alarms", "--http", "[::1]:0", "--verbose"},
         "site s.json threads=256 plugin= rounds=- interval=10 events=- log= -v history=h.db "
         "restore show=alarms/text http=::1:0"},
        {{"--config", "c.json", "--workdir", "w", "--check"}, "check cabinet c.json@w"},
        {{"--check", "--config", "c.json", "--plugin", "p.so"}, "check cabinet c.json@"},
        {{"--site", "s.json", "--check"}, "check site s.json"},
        {{"--history", "h.db", "--read-history", "--show", "alarms"},
         "read h.db alarms/text from= to= config=- site= cabinet="},
        {{"--history", "h.db", "--read-history", "--show", "changes", "--format", "csv", "--site",
          "s.json", "--cabinet", "row-b", "--from", "2026-12-13T08:00:00"},
         "read h.db changes/csv from=2026-12-13T08:00:00 to= config=- site=s.json cabinet=row-b"},
        {{"--history", "h.db", "--read-history", "--show", "alarms", "--raised-only"},
         "read h.db alarms/text/raised from= to= config=- site= cabinet="},
        {{"--config", "c.json", "--show", "alarms", "--raised-only"},
         "cabinet c.json@ number=1 cache= controls= plugin= rounds=- interval=10 events=- log= "
         "history= show=alarms/text/raised http=-"},
        {{"--history", "h.db", "--read-history", "--show", "registers", "--format", "csv", "--from",
          "2026-12-13 08:20", "--to", "2026-12-13", "--config", "c.json", "--workdir", "w",
          "--cabinet", "row-a"},
         "read h.db registers/csv from=2026-12-13T08:20 to=2026-12-13 config=c.json@w site= "
         "cabinet=row-a"},
    };
    for (const auto& c : cases) {
        std::string args;
        for (const std::string& arg : c.args) args += arg + " ";
        // Labels any failure with the arguments joined by spaces, so a wrong row in this loop
        // names its case.
        SCOPED_TRACE(args);
        // If Parse throws here, gtest reports the uncaught exception and ends this test, so the
        // rows after it go unchecked.
        EXPECT_EQ(std::visit(Describe(), Parse(c.args)), c.command);
    }
}

TEST(host_command_line, refuses_what_the_command_does_not_take_with_one_line) {
    // The shared tail for --workdir, --number, --cache, --control and --query given with --site,
    // whether or not --check is given. For --read-history with --site and --workdir, the expected
    // text is shorter and ends at "working directory".
    const std::string site =
        " goes with --config, not --site: a site gives each cabinet its number and working "
        "directory, and takes no cache, control or query";
    // Each row gives only the start of its refusal. Some rows are just the option's name, such as
    // "--interval" or "--http", so only that prefix is pinned. The bounds are also pinned:
    // "--threads 0" asks for at least 1, while 257 quotes the range 0 to 256.
    const struct {
        std::vector<std::string> args;
        std::string refusal;
    } cases[] = {
        // What no command takes, or a value that is no value.
        {{"--config", "c.json", "--frobnicate"}, "unknown option --frobnicate"},
        {{"--config"}, "--config needs a value"},
        {{"--config", "c.json", "stray"}, "unexpected argument \"stray\""},
        {{"--config", ""}, "--config needs a file name, got \"\""},
        {{"--config", "c.json", "--events", ""}, "--events needs a file name, got \"\""},
        {{"--config", "c.json", "--rounds", " -1"},
         // The bound is the target's unsigned long: 32 bits on ARM.
         "--rounds must be a whole number from 0 to " +
             std::to_string(std::numeric_limits<unsigned long>::max()) + ", got \" -1\""},
        {{"--config", "c.json", "--interval", "-1"}, "--interval"},
        {{"--config", "c.json", "--interval", "1e10"},
         "--interval 1e10 is longer than the clock can hold"},
        {{"--config", "c.json", "--control", "310"}, "--control takes CODE=PAYLOAD, got \"310\""},
        {{"--config", "c.json", "--control", "x=1"},
         "--control CODE must be a whole number, got \"x\""},
        {{"--config", "c.json", "--show", "everything"},
         "--show takes alarms, registers or changes, got \"everything\""},
        {{"--config", "c.json", "--show", "changes"},
         "--show changes reads the history (--read-history); while polling, the alarm lines and "
         "--events-only alarm say what changed"},
        {{"--config", "c.json", "--raised-only"}, "--raised-only goes with --show alarms"},
        {{"--history", "h.db", "--read-history", "--show", "registers", "--raised-only"},
         "--raised-only goes with --show alarms"},
        {{"--history", "h.db", "--read-history", "--show", "changes", "--raised-only"},
         "--raised-only goes with --show alarms"},
        {{"--history", "h.db", "--read-history", "--show", "alarms", "--to", ""},
         "--to needs a time, got \"\""},
        {{"--history", "h.db", "--read-history", "--show", "alarms", "--from", "3pm"},
         "--from takes a local time: -1h, 30m"},
        {{"--config", "c.json", "--show", "alarms", "--format", "xml"},
         "--format takes text or csv, got \"xml\""},
        {{"--config", "c.json", "--events", "-", "--events-only", "alarm,links"},
         "--events-only: no event is called \"links\"; did you mean \"link\"?"},
        {{"--site", "s.json", "--threads", "0"}, "--threads needs at least 1"},
        {{"--site", "s.json", "--threads", "257"},
         "--threads must be a whole number from 0 to 256"},
        {{"--history", "h.db", "--read-history", "--show", "alarms", "--cabinet", ""},
         "--cabinet needs a name, got \"\""},
        {{"--history", "h.db", "--read-history", "--show", "alarms", "--from", "2026-13-01"},
         "--from takes a local time"},
        {{"--config", "c.json", "--http", "localhost:8080"}, "--http"},
        // No command.
        {{"--rounds", "1"}, "--config FILE is required (or --site FILE for a site of cabinets)"},
        {{"--check"}, "--config FILE is required (or --site FILE for a site of cabinets)"},
        // One cabinet's run.
        {{"--config", "c.json", "--threads", "2"}, "--threads needs --site"},
        {{"--config", "c.json", "--cabinet", "row-a"}, "--cabinet needs --read-history"},
        {{"--config", "c.json", "--from", "2026-01-01"}, "--from and --to need --read-history"},
        {{"--config", "c.json", "--to", "2026-01-01"}, "--from and --to need --read-history"},
        {{"--config", "c.json", "--restore"}, "--restore needs --history FILE"},
        {{"--config", "c.json", "--format", "csv"}, "--format needs --show"},
        {{"--config", "c.json", "--no-records"}, "--no-records needs --events"},
        {{"--config", "c.json", "--events-only", "alarm"}, "--events-only needs --events"},
        {{"--config", "c.json", "--events", "-", "--show", "alarms"},
         "--events - and --show both write to standard output: give --events a file"},
        {{"--config", "c.json", "-v", "--plugin-log", "p.log"},
         "-v shows the plugin's lines here, --plugin-log sends them to a file: give one of them"},
        {{"--config", "c.json", "--plugin-log", "-"},
         "--plugin-log takes a file: standard output carries the events and tables"},
        // A site's run.
        {{"--site", "s.json", "--config", "c.json"},
         "--site and --config cannot be combined: a site names each cabinet's configuration"},
        {{"--site", "s.json", "--workdir", "w"}, "--workdir" + site},
        {{"--site", "s.json", "--number", "2"}, "--number" + site},
        {{"--site", "s.json", "--cache", "k.bin"}, "--cache" + site},
        {{"--site", "s.json", "--control", "1=2"}, "--control" + site},
        {{"--site", "s.json", "--query"}, "--query" + site},
        {{"--site", "s.json", "--restore"}, "--restore needs --history FILE"},
        {{"--site", "s.json", "--cabinet", "row-a"}, "--cabinet needs --read-history"},
        // A check.
        {{"--config", "c.json", "--check", "--http", "0"},
         "--http serves the status while polling; --check polls nothing"},
        {{"--config", "c.json", "--check", "--rounds", "1"},
         "--check polls nothing: --rounds does not go with it"},
        {{"--config", "c.json", "--check", "--events", "e.jsonl"},
         "--check polls nothing: --events does not go with it"},
        {{"--config", "c.json", "--check", "--history", "h.db"},
         "--check polls nothing: --history does not go with it"},
        {{"--config", "c.json", "--check", "--number", "2"},
         "--check polls nothing: --number does not go with it"},
        {{"--config", "c.json", "--check", "-v"}, "--check polls nothing: -v does not go with it"},
        {{"--config", "c.json", "--check", "--threads", "2"}, "--threads needs --site"},
        {{"--site", "s.json", "--check", "--threads", "2"},
         "--check polls nothing: --threads does not go with it"},
        {{"--site", "s.json", "--check", "--workdir", "w"}, "--workdir" + site},
        {{"--site", "s.json", "--check", "--config", "c.json"},
         "--site and --config cannot be combined: a site names each cabinet's configuration"},
        // Reading the history.
        {{"--read-history", "--show", "alarms"}, "--read-history needs --history FILE"},
        {{"--history", "h.db", "--read-history"},
         "--read-history needs --show alarms, registers or changes"},
        {{"--history", "h.db", "--read-history", "--format", "csv"},
         "--read-history needs --show alarms, registers or changes"},
        {{"--history", "h.db", "--read-history", "--show", "alarms", "--check"},
         "--read-history and --check cannot be combined"},
        {{"--history", "h.db", "--read-history", "--show", "alarms", "--site", "s.json", "--config",
          "c.json"},
         "--site and --config cannot be combined: a site names each cabinet's configuration"},
        {{"--history", "h.db", "--read-history", "--show", "alarms", "--site", "s.json",
          "--workdir", "w"},
         "--workdir goes with --config, not --site: a site gives each cabinet its working "
         "directory"},
        {{"--history", "h.db", "--read-history", "--show", "alarms", "--threads", "2"},
         "--threads needs --site"},
        {{"--history", "h.db", "--read-history", "--show", "alarms", "--rounds", "1"},
         "--read-history polls nothing: --rounds does not go with it"},
        {{"--history", "h.db", "--read-history", "--show", "alarms", "--events", "e.jsonl"},
         "--read-history polls nothing: --events does not go with it"},
        {{"--history", "h.db", "--read-history", "--show", "alarms", "--restore"},
         "--read-history polls nothing: --restore does not go with it"},
        {{"--history", "h.db", "--read-history", "--show", "alarms", "--cache", "k.bin"},
         "--read-history polls nothing: --cache does not go with it"},
        {{"--history", "h.db", "--read-history", "--show", "alarms", "--control", "1=2"},
         "--read-history polls nothing: --control does not go with it"},
        {{"--history", "h.db", "--read-history", "--show", "alarms", "--query"},
         "--read-history polls nothing: --query does not go with it"},
        {{"--history", "h.db", "--read-history", "--show", "alarms", "--http", "0"},
         "--read-history polls nothing: --http does not go with it"},
        {{"--history", "h.db", "--read-history", "--show", "alarms", "--interval", "1"},
         "--read-history polls nothing: --interval does not go with it"},
        {{"--history", "h.db", "--read-history", "--show", "alarms", "--plugin", "p.so"},
         "--read-history polls nothing: --plugin does not go with it"},
    };
    // Each row must throw UsageError. Its message must start with the expected text and contain no
    // newline.
    for (const auto& c : cases) {
        std::string args;
        for (const std::string& arg : c.args) args += arg + " ";
        SCOPED_TRACE(args);
        try {
            // A row that parses is a failure. Its description is printed so the accepted command
            // can be seen.
            const Command command = Parse(c.args);
            ADD_FAILURE() << "taken as " << std::visit(Describe(), command);
        } catch (const UsageError& e) {
            const std::string refusal = e.what();
            // Compares only the prefix. If the message is shorter than the expected text, substr
            // returns the whole message and the comparison fails, rather than reading past its
            // end.
            EXPECT_EQ(refusal.substr(0, c.refusal.size()), c.refusal) << refusal;
            // The one-line rule covers the whole message, including any text after the checked
            // prefix.
            EXPECT_EQ(refusal.find('\n'), std::string::npos) << refusal;
        }
    }
}

// The program: the refusal is one line on standard error, status 2,
// nothing on standard output.
TEST(host_command_line, the_program_says_a_refusal_in_one_line_with_status_2) {
    // Runs the built program with a refusal from the table above: --query with --site.
    // VARDEX_HOST_PATH is a macro naming the program's path. Finished carries the exit status and
    // both output streams.
    const vardex::testing::Finished run =
        vardex::testing::RunToEnd({VARDEX_HOST_PATH, "--site", "s.json", "--query"});
    // Status 2 is the value a refused command line must end with.
    EXPECT_EQ(run.status, 2);
    // Standard error holds the program-name prefix, the same refusal the in-process parser gives,
    // and " (see vardex-host --help)", ending in a single newline.
    EXPECT_EQ(run.errors,
              "vardex-host: --query goes with --config, not --site: a site gives each cabinet its "
              "number and working directory, and takes no cache, control or query (see "
              "vardex-host --help)\n");
    // A refusal writes nothing to standard output, so anything reading the events or tables there
    // sees no text.
    EXPECT_EQ(run.output, "");
}

}  // namespace
