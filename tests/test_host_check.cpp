// vardex-host --check: what is wrong with a signal file, line by line, the
// mode, unknown members and points per unit, and the cabinet of every
// finding of a site.
#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/reference_host_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"

namespace {

using vardex::testing::Finished;
using vardex::testing::kSignalFile;
using vardex::testing::Lines;
using vardex::testing::reference_host;
using vardex::testing::RunToEnd;
using vardex::testing::site_host;
using vardex::testing::TempDir;
using vardex::testing::WriteWholeFile;

// --check reads the signal file the device would load, the device's way,
// and says what is wrong with it, line by line; nothing is polled.
// Contents that stand for files that are not regular ones.
const std::string kPipe = "<a named pipe>";
// Like kPipe, this is a marker that the case loop compares against file contents to decide what
// kind of file to create. It must not equal any real signal-file text used in a case.
const std::string kDirectory = "<a directory>";
// Port 1502 differs from the default port 502, so output can tell a given port apart from the
// default one that the "misspelt b_mode and port" case expects.
const std::string kPeer = "\"peer\": {\"address\": \"127.0.0.1\", \"port\": 1502}";

// ASCII text as UTF-16, little-endian, with its byte-order mark.
std::string Utf16(const std::string& ascii) {
    // Starts the text with the byte-order mark named above, before any characters.
    std::string text = "\xFF\xFE";
    // Appends a zero byte after each character. So the four-character "[AI]" becomes eight bytes,
    // and the whole result is two bytes longer than twice the input. This is correct only for
    // characters below 128, which is why the input must be ASCII.
    for (const char c : ascii) text += std::string(1, c) + '\0';
    return text;
}

// Each case gets a fresh working directory holding only its own files, so a file from one case
// (the YAML file, say) cannot reach the next. The check must exit with the case's status and print
// each expected fragment somewhere in its standard output.
TEST_F(reference_host, check_finds_what_is_wrong_with_a_signal_file) {
    const std::string ai = "[AI]\nT1=ABCDEFGHIJ,Supply temperature\n";
    // "空调#1 告警_高压告警" as a Chinese Windows editor saves it.
    const std::string gbkName =
        "\xBF\xD5\xB5\xF7#1 \xB8\xE6\xBE\xAF_\xB8\xDF\xD1\xB9\xB8\xE6\xBE\xAF";
    std::string manyNames = ai + "[ALARM]\n";
    for (int n = 0; n < 100000; ++n)
        manyNames += "Point " + std::to_string(n) + "=ID" + std::to_string(n) + "\n";
    // Every case runs with the same configuration in the fixture's work directory. Only the files
    // under each case's own working directory change.
    WriteConfig("1502");
    // files maps a path relative to the working directory to its content or to a marker. status is
    // the expected exit code. says lists fragments of standard output that must each appear, in
    // any order.
    const struct {
        const char* name;
        std::map<std::string, std::string> files;
        int status;
        std::vector<std::string> says;
    } cases[] = {
        {"usable",
         {{"ini/5156.ini", kSignalFile}},
         0,
         {"ini/5156.ini: 2 of 570 alarm points configured; 568 points have no id and are not "
          "reported (0 listed "
          "without an id, 568 not listed)",
          "ini/5156.ini: usable"}},
        {"byte-order mark",
         {{"ini/5156.ini", "\xEF\xBB\xBF" + kSignalFile}},
         0,
         {"2 of 570 alarm points configured", "usable"}},
        {"two spaces",
         {{"ini/5156.ini", ai + "[ALARM]\n列头柜#空调  第一主路U1上限=0101001\n"}},
         1,
         {"ini/5156.ini:4: error: unknown alarm name \"列头柜#空调  第一主路U1上限\"",
          "did you mean \"列头柜#空调 第一主路U1上限\" (1 character different)?",
          "not usable: 1 error"}},
        {"one wrong character",
         {{"ini/5156.ini", ai + "[ALARM]\n空调#1 告警_高压告警=1\n列头柜#空调 第一主路U1上线=2\n"}},
         1,
         {"ini/5156.ini:5: error: unknown alarm name \"列头柜#空调 第一主路U1上线\"",
          "did you mean \"列头柜#空调 第一主路U1上限\" (1 character different)?"}},
        {"unknown name",
         {{"ini/5156.ini", ai + "[ALARM]\nDoor open=1\n"}},
         1,
         {"ini/5156.ini:4: error: unknown alarm name \"Door open\"",
          "no alarm point has a similar name"}},
        {"empty [AI]",
         {{"ini/5156.ini", "[AI]\n; to come\n[ALARM]\n空调#1 告警_高压告警=1\n"}},
         1,
         {"ini/5156.ini: error: [AI] is missing or lists nothing: InitSetting fails (\"No such "
          "node (AI)\")"}},
        {"duplicate id",
         {{"ini/5156.ini", ai + "[ALARM]\n空调#1 告警_高压告警=7\n空调#2 告警_高压告警=\n空调#3 "
                                "告警_风机12故障=7\n"}},
         1,
         {"ini/5156.ini:6: error: alarm signal id \"7\" is given to \"空调#3 告警_风机12故障\" and "
          "to \"空调#1 "
          "告警_高压告警\" (line 4)",
          "2 of 570 alarm points configured; 568 points have no id and are not reported (1 listed "
          "without an id, "
          "567 not listed)"}},
        {"short [AI] id",
         {{"ini/5156.ini", "[AI]\nT1=ABC,Supply\n[ALARM]\n空调#1 告警_高压告警=1\n"}},
         1,
         {"ini/5156.ini:2: error: [AI] \"T1\": signal id \"ABC\" is shorter than 9 characters"}},
        {"yaml found first",
         {{"ini/5156.yaml", "AI: {}\n"}, {"ini/5156.ini", kSignalFile}},
         1,
         {"ini/5156.yaml: error: is found first and loads nothing",
          "remove it, and ./ini/5156.ini is read instead"}},
        {"a named pipe",
         {{"ini/5156.ini", kPipe}},
         1,
         {"ini/5156.ini: error: is a pipe, not a regular file: the device cannot load it"}},
        {"a directory",
         {{"ini/5156.ini", kDirectory}},
         1,
         {"ini/5156.ini: error: is a directory, not a regular file", "not usable: 1 error"}},
        {"UTF-16",
         {{"ini/5156.ini", Utf16(ai + "[ALARM]\nDoor open=1\n")}},
         1,
         {"ini/5156.ini: error: is UTF-16 (little-endian), not UTF-8: the device's reader cannot "
          "read it; save the file as UTF-8",
          "not usable: 1 error"}},
        {"GBK",
         {{"ini/5156.ini",
           ai + "[ALARM]\n" + gbkName + "=1\n" + gbkName + "2=2\n" + gbkName + "3=3\n"}},
         1,
         {"ini/5156.ini: error: is not UTF-8: it looks like GBK, so no Chinese alarm name in it "
          "matches a point's name; save the file as UTF-8 (iconv -f GBK -t UTF-8)",
          "not usable: 1 error"}},
        {"a hundred thousand unknown names",
         {{"ini/5156.ini", manyNames}},
         1,
         {"ini/5156.ini:100003: error: unknown alarm name \"Point 99999\"",
          "not usable: 100000 errors"}},
        {"reader refuses",
         {{"ini/5156.ini", ai + "[ALARM\n"}},
         1,
         {"ini/5156.ini:3: error: the device's reader refuses the file: unmatched '['"}},
        {"no file",
         {},
         1,
         {"/ini: error: no signal file: none of ./ini/5156.yaml, ./ini/5156.ini"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        // The ini directory is created even when a case has no files. The "no file" case therefore
        // checks a directory that exists but is empty.
        std::filesystem::create_directory(dir.File("ini"));
        for (const auto& [path, content] : c.files) {
            // With no writer, opening a FIFO for reading blocks. The case can only end if the
            // check looks at the file's type before it opens the file.
            if (content == kPipe)
                ASSERT_EQ(mkfifo(dir.File(path).c_str(), 0600), 0);
            else if (content == kDirectory)
                std::filesystem::create_directory(dir.File(path));
            else
                WriteWholeFile(dir.File(path), content);
        }
        // Runs the built host as a child process and waits for it to exit. The configuration is
        // the fixture's, and the working directory is this case's.
        const Finished run = RunToEnd({VARDEX_HOST_PATH, "--config", work_.File("config.json"),
                                       "--workdir", dir.Path(), "--check"});
        // If the status is wrong, both streams are shown, so the failing case can be diagnosed
        // from the test log.
        EXPECT_EQ(run.status, c.status) << run.output << run.errors;
        // Each fragment is matched as a substring. Only the wording given is pinned, not the whole
        // line.
        for (const std::string& part : c.says)
            EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
        // No output line of a poll may appear, because --check only reads files.
        EXPECT_EQ(run.output.find("round"), std::string::npos) << "nothing polled";
    }
}

// --check also checks the configuration: the mode in use and where it comes
// from, members nothing reads with the closest name that is read, and the
// alarm points configured for each unit, at every depth. vardex-points
// --ini gives a signal file that passes. A configuration the host cannot
// poll is not usable; the address and port polled are shown, and what the
// host refuses is shown with the value given.
TEST_F(reference_host, check_says_the_mode_unknown_members_and_points_per_unit) {
    // Runs vardex-points for its --ini output, which one case below uses as its signal file. The
    // case checks that this output passes with no error.
    const Finished points = RunToEnd({VARDEX_POINTS_PATH, "--ini"});
    ASSERT_EQ(points.status, 0) << points.errors;
    // Unlike the previous test, each case supplies its own configuration as well as its signal
    // file.
    const struct {
        const char* name;
        std::string config;
        std::string signalFile;
        int status;
        std::vector<std::string> says;
        // Fragments that must not appear anywhere. In the "mode 5" case the report must not name
        // the signal file at all, which fits its line saying that the device checks thresholds.
        std::vector<std::string> saysNot;
    } cases[] = {
        {"misspelt appSetting",
         "{\"appsetting\": {\"b_mode\": 5}, " + kPeer + "}",
         kSignalFile,
         0,
         {"config.json: warning: member \"appsetting\" is read by neither the device nor this "
          "host; did you mean \"appSetting\"?\n",
          "config.json: mode 1 (the default: the configuration has no \"appSetting\" "
          "\"b_mode\"): the device loads its signal file"},
         {}},
        {"misspelt b_mode and port",
         "{\"appSetting\": {\"bmode\": 5}, \"peer\": {\"address\": \"127.0.0.1\", \"prot\": 502}}",
         kSignalFile,
         0,
         {"warning: \"appSetting\" member \"bmode\" is read by neither the device nor this host; "
          "did you mean \"b_mode\"?",
          "warning: \"peer\" member \"prot\" is read by neither the device nor this host; did you "
          "mean \"port\"?",
          "mode 1 (the default",
          "config.json: polled at 127.0.0.1:502 (port 502, the default: \"peer\" has no "
          "\"port\")\n",
          "config.json: usable\n"},
         {}},
        {"mode 5",
         "{\"appSetting\": {\"b_mode\": \"5\"}, \"site\": \"north\", " + kPeer + "}",
         kSignalFile,
         0,
         {"config.json: mode 5 (\"appSetting\" \"b_mode\"): the device checks the thresholds of "
          "\"thresholdSetting\"",
          "warning: member \"site\" is read by neither the device nor this host\n",
          "config.json: polled at 127.0.0.1:1502\n", "config.json: usable\n"},
         {"ini/5156.ini", "did you mean"}},
        {"points per unit",
         "{\"appSetting\": {\"b_mode\": 1}, " + kPeer + "}",
         kSignalFile,
         0,
         {"config.json: mode 1 (\"appSetting\" \"b_mode\")",
          "ini/5156.ini: 列头柜: 1 of 238 alarm points configured\n",
          "ini/5156.ini: 空调#1: 0 of 83 alarm points configured\n",
          "ini/5156.ini: 空调#3: 1 of 83 alarm points configured\n",
          "ini/5156.ini: 空调#4: 0 of 83 alarm points configured\n", "ini/5156.ini: usable\n"},
         {"warning"}},
        {"the vardex-points template",
         "{\"appSetting\": {\"b_mode\": 1}, " + kPeer + "}",
         points.output,
         0,
         {"ini/5156.ini: 0 of 570 alarm points configured", "ini/5156.ini: usable\n"},
         {"error"}},
        // What the host reads: a configuration it cannot poll is not usable,
        // whatever the signal file, which is still checked.
        {"no peer",
         "{\"appSetting\": {\"b_mode\": 1}}",
         kSignalFile,
         1,
         {"config.json: error: the configuration names no \"peer\", so the host never polls this "
          "cabinet (every round is held off)",
          "ini/5156.ini: usable\n", "config.json: not usable: no \"peer\"\n"},
         {"polled at"}},
        {"misspelt peer",
         "{\"pear\": {\"address\": \"127.0.0.1\"}}",
         kSignalFile,
         1,
         {"config.json: warning: member \"pear\" is read by neither the device nor this host; did "
          "you mean \"peer\"?",
          "names no \"peer\", so the host never polls this cabinet (every round is held off); "
          "give it \"peer\": {\"address\": \"192.0.2.10\", \"port\": 502}; the configuration has "
          "\"pear\": did you mean \"peer\"?\n"},
         {}},
        {"misspelt address",
         "{\"peer\": {\"adress\": \"127.0.0.1\", \"port\": 1502}}",
         kSignalFile,
         1,
         {"config.json: warning: \"peer\" member \"adress\" is read by neither the device nor this "
          "host; did you mean \"address\"?",
          "config.json: error: the host refuses this configuration: \"peer\".\"address\" must be a "
          "dotted IPv4 address such as 192.0.2.10, got nothing; \"peer\" has \"adress\": did you "
          "mean \"address\"?\n",
          "ini/5156.ini: usable\n", "config.json: not usable: configuration refused\n"},
         {}},
        {"port given as a string",
         "{\"peer\": {\"address\": \"127.0.0.1\", \"port\": \"1502\"}}",
         kSignalFile,
         1,
         {"config.json: error: the host refuses this configuration: \"peer\".\"port\" must be a "
          "whole number from 1 to 65535, got the string \"1502\"\n"},
         {"polled at", "did you mean"}},
        {"threshold fields misspelt",
         "{\"appSetting\": {\"b_mode\": 5}, \"thresholdSetting\": {\"T1\": {\"SignalNmae\": "
         "\"Supply\", \"ID\": \"0101\", \"UpValeu\": 30}}, " +
             kPeer + "}",
         kSignalFile,
         0,
         {"config.json: warning: \"thresholdSetting\" \"T1\" member \"SignalNmae\" is read by "
          "neither the device nor this host; did you mean \"SignalName\"?\n",
          "config.json: warning: \"thresholdSetting\" \"T1\" member \"UpValeu\" is read by "
          "neither the device nor this host; did you mean \"UpValue\"?\n"},
         {"\"ID\" is read"}},
        {"b_mode an object",
         "{\"appSetting\": {\"b_mode\": {\"mode\": 1}}, " + kPeer + "}",
         kSignalFile,
         1,
         {"config.json: error: \"appSetting\" \"b_mode\" cannot be read (",
          "config.json: not usable: \"b_mode\" cannot be read\n"},
         {"ini/5156.ini"}},
    };
    // Each case writes both of its files into a fresh directory, so no case sees another's
    // configuration.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        std::filesystem::create_directory(dir.File("ini"));
        // The signal file is written even when the configuration is refused. The "no peer" cases
        // expect it to be checked and reported usable anyway.
        WriteWholeFile(dir.File("ini/5156.ini"), c.signalFile);
        WriteWholeFile(dir.File("config.json"), c.config);
        // Both the configuration and the working directory live in the case's directory, unlike
        // the previous test, which used the fixture's configuration.
        const Finished run = RunToEnd({VARDEX_HOST_PATH, "--config", dir.File("config.json"),
                                       "--workdir", dir.Path(), "--check"});
        EXPECT_EQ(run.status, c.status) << run.output << run.errors;
        for (const std::string& part : c.says)
            EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
        // Absence is checked across the whole output. For example, a configuration with no
        // misspelling must print no "did you mean" anywhere.
        for (const std::string& part : c.saysNot)
            EXPECT_EQ(run.output.find(part), std::string::npos) << part << "\n" << run.output;
    }
}

// A site's report: each file once, then each cabinet under its name, then
// one verdict naming the cabinets that are not usable and why.
TEST_F(site_host, check_names_the_cabinet_of_every_finding) {
    // Two cabinets. The third field of each is its working directory under the fixture's work
    // directory, as the path of b's signal file below shows.
    WriteSite({{"row-a", 1502, "a"}, {"row-b", 1503, "b"}});
    // Overwrites b's signal file with a bare [ALARM] header, which the report counts as two
    // errors. Row-a keeps a usable signal file.
    WriteWholeFile(work_.File("b/ini/5156.ini"), "[ALARM]\n");
    const Finished run = RunToEnd(SiteHostArgs({"--check"}));
    EXPECT_EQ(run.status, 1) << run.errors;
    // Ordering is checked on whole lines, so each expected line must match exactly.
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_FALSE(lines.empty()) << run.errors;
    // Gives the index of the first line equal to the given text, or lines.size() when no line
    // matches.
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    const std::string b = work_.File("b/ini/5156.ini");
    // The file's own finding comes before the first cabinet's header. Each file is reported once,
    // ahead of the cabinets.
    EXPECT_LT(at(b + ": not usable: 2 errors"), at("row-a:")) << run.output;
    EXPECT_LT(at("row-a:"), at("row-b:")) << run.output;
    // Under row-b the signal file is only referred back to with "(above)", not reported again.
    EXPECT_LT(at("row-b:"), at("  signal file " + b + ": not usable: 2 errors (above)"))
        << run.output;
    // The verdict is the last line. It counts the cabinets that are not usable, groups them by
    // reason and names each one.
    EXPECT_EQ(lines.back(), work_.File("site.json") + ": not usable: 1 of 2 cabinets is not: " +
                                "signal file " + b + " not usable: row-b");
}

}  // namespace
