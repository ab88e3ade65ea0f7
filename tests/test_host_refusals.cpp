// The command lines: every refused command line and file of vardex-host
// with one line and status 2, a wrong site file, the options every program
// shares, the simulator's taken port, and the --http address.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/history_database.h"
#include "tests/support/reference_host_fixture.h"
#include "tests/support/whole_file.h"
#include "tools/cli/command_line.h"
#include "tools/host/app/http_address_option.h"

namespace {

using vardex::host::HttpAddress;
using vardex::testing::Database;
using vardex::testing::Finished;
using vardex::testing::ReadWholeFile;
using vardex::testing::reference_host;
using vardex::testing::RunToEnd;
using vardex::testing::site_host;
using vardex::testing::WriteWholeFile;

// Runs vardex-host, vardex-sim and the other programs as child processes with command lines and
// files they should refuse, and checks that each refusal exits with status 2, writes one line to
// standard error and nothing to standard output. Files are prepared first to fail in one way each:
// broken or oversized JSON, pipes, links, a directory, a database of another layout. Wrong site
// files must name the site file and the cabinet. Help, version and unknown-option output are
// compared across four programs, the simulator is given a port already taken, and ParseHttpAddress
// is tested directly.
TEST_F(reference_host, refuses_bad_command_lines_and_files_with_one_line_and_status_two) {
    WriteWholeFile(work_.File("not-json.json"), "{\"peer\": ");
    // A peer given by host name, which the case expects refused with a message asking for dotted
    // IPv4.
    WriteWholeFile(work_.File("host-name.json"),
                   "{\"peer\": {\"address\": \"cabinet.local\", \"port\": 502}}");
    // Port 70000 lies past 65535, outside the accepted 1 to 65535.
    WriteWholeFile(work_.File("bad-port.json"),
                   "{\"peer\": {\"address\": \"127.0.0.1\", \"port\": 70000}}");
    // Valid JSON that is not an object.
    WriteWholeFile(work_.File("array.json"), "[1]");
    // 2000 nested arrays: well-formed, but the case expects the reader to refuse it as not JSON.
    WriteWholeFile(work_.File("deep.json"), std::string(2000, '[') + std::string(2000, ']'));
    // "{}" plus 2 MiB of spaces is 2,097,154 bytes, past the 1,048,576-byte limit the case names,
    // though it is valid JSON.
    WriteWholeFile(work_.File("large.json"), "{}" + std::string(2 * 1024 * 1024, ' '));
    // 4096 bytes of 'x', which the case expects refused as "file is not a database".
    WriteWholeFile(work_.File("garbage.db"), std::string(4096, 'x'));
    std::filesystem::create_directory(work_.File("directory"));
    // Links to files not made yet, a pipe nobody reads, a site whose signal
    // file is a pipe, a history of some other program's.
    std::filesystem::create_symlink(work_.File("later.jsonl"), work_.File("link.log"));
    // A relative target is taken against the link's own directory, so this link names
    // work_.File("later.db").
    std::filesystem::create_symlink("later.db", work_.File("history-link.db"));
    // A FIFO that no process opens for reading, given as the events file.
    ASSERT_EQ(mkfifo(work_.File("pipe").c_str(), 0600), 0);
    std::filesystem::create_directories(work_.File("pipe-site/ini"));
    ASSERT_EQ(mkfifo(work_.File("pipe-site/ini/5156.ini").c_str(), 0600), 0);
    // A records table with the wrong columns, so the refusal lists the columns found against id,
    // time, data_id, record.
    Database(work_.File("other.db"))
        .Exec("CREATE TABLE records (id INTEGER PRIMARY KEY, payload BLOB);");
    const std::string config = work_.File("config.json");
    const std::string h = VARDEX_HOST_PATH;
    const struct {
        const char* name;
        std::vector<std::string> argv;
        std::string mentions;
    } cases[] = {
        {"unknown option",
         {h, "--config", config, "--frobnicate"},
         "vardex-host: unknown option --frobnicate (see vardex-host --help)"},
        {"no config", {h, "--rounds", "1"}, "--config FILE is required"},
        {"missing value", {h, "--config"}, "--config needs a value"},
        {"bad rounds", {h, "--config", config, "--rounds", "two"}, "--rounds"},
        {"negative interval", {h, "--config", config, "--interval", "-1"}, "--interval"},
        {"interval beyond the clock",
         {h, "--config", config, "--interval", "1e10"},
         "--interval 1e10 is longer than the clock can hold"},
        {"bad control", {h, "--config", config, "--control", "310"}, "CODE=PAYLOAD"},
        {"restore without history", {h, "--config", config, "--restore"}, "--history"},
        {"unknown table",
         {h, "--config", config, "--show", "everything"},
         "--show takes alarms, registers or changes"},
        {"format without table",
         {h, "--config", config, "--format", "csv"},
         "--format needs --show"},
        {"events kept without events",
         {h, "--config", config, "--events-only", "alarm"},
         "--events-only needs --events"},
        {"an event no event is called",
         {h, "--config", config, "--events", "-", "--events-only", "alarm,links"},
         "--events-only: no event is called \"links\"; did you mean \"link\"?"},
        {"tables and events on standard output",
         {h, "--config", config, "--events", "-", "--show", "alarms"},
         "--events - and --show both write to standard output"},
        {"events into the configuration",
         {h, "--config", config, "--events", config},
         "--events " + config + " names the same file as --config " + config},
        {"history into the cache",
         {h, "--config", config, "--cache", work_.File("array.json"), "--history",
          work_.File("array.json")},
         "--history " + work_.File("array.json") + " names the same file as --cache"},
        {"plugin log into the events",
         {h, "--config", config, "--events", work_.File("out.log"), "--plugin-log",
          work_.Path() + "/directory/../out.log"},
         "names the same file as --events " + work_.File("out.log")},
        {"events into the signal file",
         {h, "--config", config, "--workdir", work_.Path(), "--events", work_.File("ini/5156.ini")},
         "names the same file as the signal file"},
        {"plugin log through a link to the events",
         {h, "--config", config, "--events", work_.File("later.jsonl"), "--plugin-log",
          work_.File("link.log")},
         "--plugin-log " + work_.File("link.log") + " names the same file as --events " +
             work_.File("later.jsonl")},
        {"events at the end of the history's link",
         {h, "--config", config, "--history", work_.File("history-link.db"), "--events",
          work_.File("later.db")},
         "--events " + work_.File("later.db") + " names the same file as --history " +
             work_.File("history-link.db")},
        {"plugin log on standard output",
         {h, "--config", config, "--plugin-log", "/dev/stdout"},
         "--plugin-log /dev/stdout names the same file as standard output"},
        {"events on standard output beside the tables",
         {h, "--config", config, "--events", "/dev/stdout", "--show", "alarms"},
         "--events /dev/stdout names the same file as standard output"},
        {"events named empty",
         {h, "--config", config, "--events", ""},
         "--events needs a file name"},
        {"history named empty",
         {h, "--config", config, "--history", ""},
         "--history needs a file name"},
        {"rounds with a blank and a sign",
         {h, "--config", config, "--rounds", " -1"},
         "--rounds must be a whole number from 0 to"},
        {"-v and --plugin-log",
         {h, "--config", config, "-v", "--plugin-log", work_.File("p.log")},
         "give one of them"},
        {"history of another program",
         {h, "--config", config, "--history", work_.File("other.db")},
         "its records table has the columns id, payload, not id, time, data_id, record"},
        {"events into a pipe nobody reads",
         {h, "--config", config, "--events", work_.File("pipe")},
         "cannot write events to " + work_.File("pipe") + ": it is a pipe that no program reads"},
        {"signal file a pipe",
         {h, "--config", config, "--workdir", work_.File("pipe-site")},
         "the signal file " + work_.File("pipe-site") +
             "/ini/5156.ini is a pipe, not a regular file"},
        {"missing config file",
         {h, "--config", work_.File("absent.json")},
         "absent.json: No such file or directory"},
        {"config not JSON",
         {h, "--config", work_.File("not-json.json")},
         "is not JSON: * Line 1, Column 10"},
        {"config nested too deep",
         {h, "--config", work_.File("deep.json")},
         "deep.json is not JSON: "},
        {"config a directory",
         {h, "--config", work_.File("directory")},
         "is not a regular file: it is a directory"},
        {"config a device",
         {h, "--config", "/dev/zero"},
         "configuration /dev/zero is not a regular file: it is a character device"},
        {"config too large",
         {h, "--config", work_.File("large.json")},
         "large.json is larger than 1048576 bytes"},
        {"config not an object", {h, "--config", work_.File("array.json")}, "is not a JSON object"},
        {"host name peer", {h, "--config", work_.File("host-name.json")}, "dotted IPv4"},
        {"port out of range", {h, "--config", work_.File("bad-port.json")}, "1 to 65535"},
        {"missing cache",
         {h, "--config", config, "--cache", work_.File("absent.bin")},
         "absent.bin"},
        {"cache a directory",
         {h, "--config", config, "--cache", work_.File("directory")},
         "is not a regular file"},
        {"history in no directory",
         {h, "--config", config, "--history", work_.File("nowhere/history.db")},
         "history " + work_.File("nowhere/history.db") + ": cannot open"},
        {"history not a database",
         {h, "--config", config, "--history", work_.File("garbage.db")},
         "file is not a database"},
        {"events cannot be opened",
         {h, "--config", config, "--events", work_.File("directory")},
         "cannot write events to " + work_.File("directory") + ": Is a directory"},
        {"missing workdir",
         {h, "--config", config, "--workdir", work_.File("nowhere")},
         "not a directory"},
        {"missing plugin",
         {h, "--config", config, "--plugin", work_.File("none.so")},
         "cannot load plugin"},
        {"not a plugin",
         {h, "--config", config, "--plugin", VARDEX_HOST_LIBRARY},
         "has no get_providers"},
        {"simulator set without value",
         {VARDEX_SIM_PATH, "--port", "0", "--set", "1682"},
         "REG=VALUE"},
        {"simulator register", {VARDEX_SIM_PATH, "--set", "1000=1"}, "not served"},
        {"simulator fault", {VARDEX_SIM_PATH, "--fault", "explode-at=3"}, "--fault"},
        {"simulator address",
         {VARDEX_SIM_PATH, "--address", "192.0.2.1", "--port", "0"},
         "not local"},
        {"simulator without cabinets", {VARDEX_SIM_PATH, "--cabinets", "0"}, "from 1"},
        {"simulator ports beyond the last",
         {VARDEX_SIM_PATH, "--port", "65534", "--cabinets", "3"},
         "--cabinets 3 from --port 65534 go beyond port 65535"},
    };
    // Each case must end with status 2, mention its text, write exactly one newline to standard
    // error and nothing to standard output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = RunToEnd(c.argv);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.errors.find(c.mentions), std::string::npos) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_TRUE(run.output.empty()) << run.output;
    }
    // The plugin log case named out.log through directory/..; the file was never made, so names
    // were compared before any file was opened.
    EXPECT_FALSE(std::filesystem::exists(work_.File("out.log")))
        << "refused before anything was written";

    // The plugin's log cannot be made where it goes by default.
    std::filesystem::remove(work_.File("vardex306m_3.log"));
    // A directory in place of the plugin's default log file makes creating it fail, since neither
    // --plugin-log nor -v is given below.
    std::filesystem::create_directory(work_.File("vardex306m_3.log"));
    const Finished blocked = RunToEnd({h, "--config", config});
    EXPECT_EQ(blocked.status, 2);
    EXPECT_EQ(blocked.errors, "vardex-host: cannot write the plugin's lines to " +
                                  work_.File("vardex306m_3.log") +
                                  ": Is a directory (--plugin-log FILE writes them elsewhere, -v "
                                  "shows them here)\n");
    // The configuration still starts with '{', so the refused run wrote nothing into it.
    EXPECT_EQ(ReadWholeFile(config).substr(0, 1), "{") << "the configuration is untouched";
}

// Each wrong site file must be refused with status 2 in one line naming the site file and the
// cabinet, by name or by position; --site with --config is refused too.
TEST_F(site_host, refuses_a_wrong_site_file_with_one_line_naming_the_file_and_cabinet) {
    std::filesystem::create_directory(work_.File("a"));
    // One peer block shared by the cabinets, so each case differs from a valid cabinet in one way
    // only.
    const std::string peer = "\"peer\": {\"address\": \"127.0.0.1\", \"port\": 1502}";
    // A valid cabinet whose workdir "a" was made above; written twice it fails only on the
    // repeated name.
    const std::string a = "{\"name\": \"row-a\", \"device\": {" + peer + "}, \"workdir\": \"a\"}";
    const struct {
        const char* name;
        std::string site;
        std::string says;
    } cases[] = {
        {"not a list", "{\"cabinets\": {}}", "\"cabinets\" must be a list"},
        {"duplicate name", "{\"cabinets\": [" + a + ", " + a + "]}",
         "cabinet \"row-a\" is named twice (cabinets 1 and 2)"},
        {"missing peer", "{\"cabinets\": [{\"name\": \"row-b\", \"device\": {}}]}",
         "cabinet \"row-b\": its configuration names no \"peer\""},
        {"unknown member",
         "{\"cabinets\": [{\"name\": \"row-c\", \"device\": {" + peer + "}, \"dir\": \"a\"}]}",
         "cabinet \"row-c\": unknown member \"dir\""},
        {"no name", "{\"cabinets\": [{\"device\": {" + peer + "}}]}", "cabinet 1 has no \"name\""},
        {"missing workdir",
         "{\"cabinets\": [{\"name\": \"row-e\", \"device\": {" + peer +
             "}, \"workdir\": \"nowhere\"}]}",
         "cabinet \"row-e\": \"workdir\""},
        {"config file missing",
         "{\"cabinets\": [{\"name\": \"row-f\", \"config\": \"none.json\"}]}",
         "cabinet \"row-f\": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(work_.File("site.json"), c.site);
        const Finished run = RunToEnd(SiteHostArgs({"--rounds", "1", "--http", "0"}));
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("site " + work_.File("site.json")), std::string::npos)
            << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    }
    // --site and --config given together are refused as a pair.
    const Finished both = RunToEnd(SiteHostArgs({"--config", work_.File("config.json")}));
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.errors.find("--site and --config cannot be combined"), std::string::npos);
}

// Every program answers -h and --version, and words a wrong option alike.
TEST(tool_command_lines, help_version_and_option_errors_are_alike_in_every_program) {
    // Each program is run by path; its name is the word its usage, version and error lines must
    // begin with.
    const std::map<std::string, std::string> programs = {
        {"vardex-host", VARDEX_HOST_PATH},
        {"vardex-sim", VARDEX_SIM_PATH},
        {"vardex-points", VARDEX_POINTS_PATH},
        {"vardex-soak", VARDEX_SOAK_PATH},
    };
    for (const auto& [name, path] : programs) {
        SCOPED_TRACE(name);
        // -h and --help both print usage starting "Usage: " and the program's name on standard
        // output, with status 0.
        for (const char* help : {"-h", "--help"}) {
            const Finished run = RunToEnd({path, help});
            EXPECT_EQ(run.status, 0) << run.errors;
            EXPECT_EQ(run.output.rfind("Usage: " + name, 0), 0u) << run.output;
        }
        const Finished version = RunToEnd({path, "--version"});
        EXPECT_EQ(version.status, 0);
        // The rest after the name and one blank must be digits and exactly two dots, ending in a
        // newline; std::min keeps substr from throwing on output shorter than the name.
        const std::string number =
            version.output.substr(std::min(version.output.size(), name.size() + 1));
        EXPECT_EQ(version.output.rfind(name + " ", 0), 0u) << version.output;
        EXPECT_TRUE(!number.empty() && number.back() == '\n' &&
                    number.find_first_not_of("0123456789.\n") == std::string::npos &&
                    std::count(number.begin(), number.end(), '.') == 2)
            << version.output;
        // An unknown option is worded exactly alike in every program, in one line with status 2.
        const Finished wrong = RunToEnd({path, "--bogus"});
        EXPECT_EQ(wrong.status, 2);
        EXPECT_EQ(wrong.errors, name + ": unknown option --bogus (see " + name + " --help)\n");
        EXPECT_TRUE(wrong.output.empty());
    }
}

// The simulator refuses a port another simulator holds, alone or inside a range of cabinet ports.
TEST_F(reference_host, simulator_refuses_a_taken_port) {
    StartSimulator();
    const std::string config = ReadWholeFile(work_.File("config.json"));
    // The arithmetic takes the configuration to end in "port": N}}: with the last colon at c, the
    // digits start at c + 2 and the last brace is at c + 8 for a five-digit N, so the length is (c
    // + 8) - c - 3 = 5.
    const std::string port =
        config.substr(config.rfind(':') + 2, config.rfind('}') - config.rfind(':') - 3);
    const Finished run = RunToEnd({VARDEX_SIM_PATH, "--port", port});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("the port is taken"), std::string::npos) << run.errors;
    // Cabinets on a range of ports that takes it in: none of them is served.
    const Finished range = RunToEnd(
        {VARDEX_SIM_PATH, "--port", std::to_string(std::stoi(port) - 1), "--cabinets", "2"});
    EXPECT_EQ(range.status, 2);
    EXPECT_NE(range.errors.find("the port is taken"), std::string::npos) << range.errors;
    EXPECT_EQ(range.output, "");
}

// ParseHttpAddress is called directly: good texts give an address and a port, bad ones throw
// UsageError.
TEST(http_address_parsing, takes_an_address_literal_and_a_port) {
    struct Case {
        std::string text;
        std::string address;
        int port;
    };
    for (const Case& c : std::vector<Case>{{"8080", "127.0.0.1", 8080},
                                           {":0", "127.0.0.1", 0},
                                           {"0.0.0.0:80", "0.0.0.0", 80},
                                           {"192.0.2.7:65535", "192.0.2.7", 65535},
                                           {"[::1]:8080", "::1", 8080}}) {
        const HttpAddress parsed = vardex::host::ParseHttpAddress(c.text);
        EXPECT_EQ(parsed.address, c.address) << c.text;
        EXPECT_EQ(parsed.port, c.port) << c.text;
    }
    // Each is refused: empty text, a host name, a missing or out-of-range port, a bracket without
    // a colon after it, a bracket holding no address, a three-part IPv4, trailing letters and a
    // negative number.
    for (const char* bad : {"", "localhost:80", "1.2.3.4:", "1.2.3.4:65536", "[::1]8080",
                            "[nonsense]:80", "1.2.3:80", "80x", "-1"}) {
        EXPECT_THROW(vardex::host::ParseHttpAddress(bad), vardex::cli::UsageError) << bad;
    }
}

}  // namespace
