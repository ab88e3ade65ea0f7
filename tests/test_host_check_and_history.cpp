// vardex-host's --check and --read-history in-process: the command, the
// two output streams, the exit status; the working directory is the one
// the command started in afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/alarm_table.h"
#include "device/register_map.h"
#include "tests/support/history_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"
#include "tools/host/app/check_command.h"
#include "tools/host/app/read_history_command.h"
#include "tools/host/history/history_store.h"
#include "tools/host/output/output_stream.h"

namespace {

using namespace vardex::host;
using vardex::testing::Database;
using vardex::testing::ReadWholeFile;
using vardex::testing::TempDir;
using vardex::testing::WriteWholeFile;

// Declares one [AI] point, whose id has ten characters, and one alarm point with id 0101001. That
// alarm point sits at register 1695, which the history tests below rely on.
const std::string kSignalFile =
    "[AI]\n"
    "T1=ABCDEFGHIJ,Supply temperature\n"
    "[ALARM]\n"
    "列头柜#空调 第一主路U1上限=0101001\n";
// Port 1502, not the default, so the "polled at" lines show the port that was given.
const std::string kPeer = "\"peer\": {\"address\": \"127.0.0.1\", \"port\": 1502}";

// What a command wrote to its two streams, each a file of the test's.
class Streams {
public:
    // The report goes to out.txt in the given directory unless another path is given. The test
    // below passes /dev/full there to make every write fail. The error lines always go to err.txt.
    explicit Streams(const TempDir& dir, const std::string& out = "")
        : outPath_(out.empty() ? dir.File("out.txt") : out),
          errPath_(dir.File("err.txt")),
          out_(OutputStream::AppendTo(outPath_, "the report")),
          err_(OutputStream::AppendTo(errPath_, "the lines")) {}
    OutputStream& Out() { return *out_; }
    OutputStream& Err() { return *err_; }
    // Reads back everything written so far. The test calls it only after the command has returned.
    std::string Output() const { return ReadWholeFile(outPath_); }
    std::string Errors() const { return ReadWholeFile(errPath_); }

private:
    std::string outPath_;
    std::string errPath_;
    std::unique_ptr<OutputStream> out_;
    std::unique_ptr<OutputStream> err_;
};

// Splits text at each newline and drops whatever follows the last one. So "a\nb" gives only "a",
// text with no newline gives an empty vector, and a report must end in a newline for its last line
// to count.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(text.substr(from, end - from));
    return lines;
}

class check_and_history : public ::testing::Test {
protected:
    // Sets up two cabinet working directories, a and b, each with the same valid signal file. It
    // also writes c.json, a configuration for one cabinet, and s.json, a site whose cabinets row-a
    // and row-b carry inline device configurations and use a and b as their working directories.
    void SetUp() override {
        for (const char* dir : {"a", "b"}) {
            std::filesystem::create_directories(work_.File(std::string(dir) + "/ini"));
            WriteWholeFile(work_.File(std::string(dir) + "/ini/5156.ini"), kSignalFile);
        }
        WriteWholeFile(work_.File("c.json"), "{\"appSetting\": {\"b_mode\": 1}, " + kPeer + "}");
        WriteWholeFile(work_.File("s.json"),
                       "{\"cabinets\": [{\"name\": \"row-a\", \"device\": {" + kPeer +
                           "}, \"workdir\": \"a\"}, {\"name\": \"row-b\", \"device\": {" + kPeer +
                           "}, \"workdir\": \"b\"}]}");
    }

    // Recorded when the fixture is built, before SetUp or any command runs. Each test compares
    // against it to show that the command put the working directory back.
    const std::filesystem::path startedIn_ = std::filesystem::current_path();
    TempDir work_;
    TempDir streams_;
};

TEST_F(check_and_history, check_says_each_cabinets_findings_and_whether_all_are_usable) {
    const struct {
        const char* name;
        CheckCommand command;
        std::string brokenSignalFile;  // written over b's
        int status;
        std::vector<std::string> says;  // lines of the report, in order
    } cases[] = {
        {"one cabinet, usable",
         CheckCommand{CabinetFiles{work_.File("c.json"), work_.File("a")}},
         "",
         0,
         {work_.File("c.json") + ": polled at 127.0.0.1:1502\n",
          work_.File("a") + "/ini/5156.ini: usable\n", work_.File("c.json") + ": usable\n"}},
        {"one cabinet, no alarm points",
         CheckCommand{CabinetFiles{work_.File("c.json"), work_.File("b")}},
         "[ALARM]\n",
         1,
         {work_.File("b") + "/ini/5156.ini"}},
        {"a site, one cabinet not usable",
         CheckCommand{SiteFile{work_.File("s.json")}},
         "[ALARM]\n",
         1,
         {work_.File("b") + "/ini/5156.ini: not usable: 2 errors",
          "row-a:", "  signal file " + work_.File("a") + "/ini/5156.ini: usable (above)", "row-b:",
          "  signal file " + work_.File("b") + "/ini/5156.ini: not usable: 2 errors (above)",
          work_.File("s.json") + ": not usable: 1 of 2 cabinets is not: signal file " +
              work_.File("b") + "/ini/5156.ini not usable: row-b\n"}},
        {"a site, every cabinet usable",
         CheckCommand{SiteFile{work_.File("s.json")}},
         "",
         0,
         {work_.File("a") + "/ini/5156.ini: usable", work_.File("b") + "/ini/5156.ini: usable",
          "row-a:\n  \"device\": mode 1 (the default", "  polled at 127.0.0.1:1502\n", "row-b:\n",
          work_.File("s.json") + ": usable: 2 cabinets\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share work_, so b's signal file is rewritten on every case. An empty
        // brokenSignalFile restores the valid file; without that, a broken file left by an earlier
        // case would carry into the next.
        WriteWholeFile(work_.File("b/ini/5156.ini"),
                       c.brokenSignalFile.empty() ? kSignalFile : c.brokenSignalFile);
        const TempDir dir;
        Streams streams(dir);
        // RunCheck returns the exit status and writes only through the two streams given to it.
        EXPECT_EQ(RunCheck(c.command, streams.Out(), streams.Err()), c.status) << streams.Errors();
        // Findings, errors included, belong in the report. The error stream stays empty for every
        // case here.
        EXPECT_EQ(streams.Errors(), "");
        const std::string report = streams.Output();
        // Each search starts where the last match began, so the parts must appear in the order
        // listed. Once one part is missing, at becomes npos and every later part fails too.
        std::size_t at = 0;
        for (const std::string& part : c.says) {
            at = report.find(part, at);
            EXPECT_NE(at, std::string::npos) << part << "\n" << report;
        }
        // Checks that the command put the working directory back, so later cases and tests resolve
        // paths the same way.
        EXPECT_EQ(std::filesystem::current_path(), startedIn_);
    }
}

// Counts the matches of part in text, overlaps included, because each search resumes one character
// after the last match. For example, "aa" occurs twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A site's check: each file once however many cabinets share it (a link
// to it included), each cabinet's own lines under its name, and one verdict
// that counts the cabinets not usable and groups them by reason.
TEST_F(check_and_history, check_of_a_site_reports_each_file_once_and_gives_one_verdict) {
    std::filesystem::create_directories(work_.File("l/ini"));
    // row-c reaches a's signal file through this link. The report has to recognise it as the same
    // file, check it once and name the link with "(the same file as …)".
    std::filesystem::create_symlink(work_.File("a/ini/5156.ini"), work_.File("l/ini/5156.ini"));
    // The port is given as a string, so the host refuses this configuration, and the misspelt
    // "appsetting" draws a warning. Two cabinets share the file, yet the warning must appear only
    // once.
    WriteWholeFile(
        work_.File("refused.json"),
        "{\"peer\": {\"address\": \"127.0.0.1\", \"port\": \"1502\"}, \"appsetting\": {}}");
    // Builds one cabinet entry as JSON. By default the entry sets its working directory to a, so
    // every cabinet shares a's signal file unless more is replaced.
    const auto cabinet = [](const std::string& name, const std::string& device,
                            const std::string& more = "\"workdir\": \"a\"") {
        return "{\"name\": \"" + name + "\", " + device + ", " + more + "}";
    };
    const std::string usable = "\"device\": {" + kPeer + "}";
    const std::string noPeer = "\"device\": {\"appSetting\": {\"b_mode\": 1}}";
    std::string manyWithoutPeer;
    // Seven cabinets with no peer. The verdict names the first five and counts the other two as "2
    // more".
    for (int n = 1; n <= 7; ++n)
        manyWithoutPeer += (n > 1 ? ", " : "") + cabinet("n" + std::to_string(n), noPeer);
    const std::string a = work_.File("a") + "/ini/5156.ini";
    const std::string site = work_.File("s.json");
    const struct {
        const char* name;
        std::string cabinets;
        int status;
        std::vector<std::pair<std::string, std::size_t>> counts;  // a part and how often
        std::string verdict;
    } cases[] = {
        {"three cabinets, one signal file",
         cabinet("row-a", usable) + ", " + cabinet("row-b", usable) + ", " +
             cabinet("row-c", usable, "\"workdir\": \"l\""),
         0,
         {{a + ": 列头柜: 1 of 238 alarm points configured\n", 1},
          {a + ": usable\n", 1},
          {"  signal file " + a + ": usable (above)\n", 2},
          {"row-c:\n  \"device\": mode 1", 1},
          {"  signal file " + work_.File("l") + "/ini/5156.ini (the same file as " + a +
               "): usable (above)\n",
           1},
          {"  polled at 127.0.0.1:1502\n", 3}},
         site + ": usable: 3 cabinets"},
        {"one cabinet names no peer",
         cabinet("row-a", usable) + ", " + cabinet("row-b", noPeer) + ", " +
             cabinet("row-c", usable),
         1,
         {{a + ": usable\n", 1},
          {"row-b:\n  \"device\": mode 1 (\"appSetting\" \"b_mode\")", 1},
          {"  error: the configuration names no \"peer\", so the host never polls this cabinet", 1},
          {"  polled at", 2}},
         site + ": not usable: 1 of 3 cabinets is not: no \"peer\": row-b"},
        {"one configuration file refused for two cabinets, an entry misspelt",
         cabinet("row-a", "\"config\": \"refused.json\"") + ", " +
             cabinet("row-b", "\"config\": \"refused.json\"") + ", " +
             cabinet("row-c", usable, "\"wrkdir\": \"a\""),
         1,
         {{work_.File("refused.json") +
               ": warning: member \"appsetting\" is read by neither the device nor this host; "
               "did you mean \"appSetting\"?\n",
           1},
          {"  configuration " + work_.File("refused.json") + ": mode 1 (above)\n", 2},
          {"  error: the host refuses this configuration: \"peer\".\"port\" must be a whole "
           "number from 1 to 65535, got the string \"1502\"\n",
           2},
          {"  error: unknown member \"wrkdir\" (a cabinet has \"name\", \"device\" or \"config\", "
           "\"workdir\"); did you mean \"workdir\"?\n",
           1}},
         // Without its "workdir" row-c looks in the site's directory, which has no
         // signal file.
         site +
             ": not usable: 3 of 3 cabinets are not: configuration refused: row-a, row-b; site "
             "entry refused: row-c; signal file " +
             work_.File("ini") + " not usable: row-c"},
        {"seven without a peer",
         manyWithoutPeer,
         1,
         {{a + ": usable\n", 1}},
         site + ": not usable: 7 of 7 cabinets are not: no \"peer\": n1, n2, n3, n4, n5 and 2 "
                "more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The site file is rewritten for each case, while the cabinet directories from SetUp stay
        // the same.
        WriteWholeFile(site, "{\"cabinets\": [" + c.cabinets + "]}");
        const TempDir dir;
        Streams streams(dir);
        EXPECT_EQ(RunCheck(CheckCommand{SiteFile{site}}, streams.Out(), streams.Err()), c.status);
        EXPECT_EQ(streams.Errors(), "");
        const std::string report = streams.Output();
        // Exact counts show that shared files are reported once and cabinet lines once per
        // cabinet.
        for (const auto& [part, count] : c.counts)
            EXPECT_EQ(Count(report, part), count) << part << "\n" << report;
        const std::vector<std::string> lines = Lines(report);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.verdict);
        // The verdict must also appear only once in the report, not in a cabinet's lines as well.
        EXPECT_EQ(Count(report, c.verdict), 1u) << report;
    }
}

TEST_F(check_and_history, check_refuses_a_file_it_cannot_use_and_says_a_report_it_cannot_write) {
    const TempDir dir;
    // A configuration that does not exist is refused with status 2. The reason goes to the error
    // stream, and the report stays empty.
    Streams missing(dir);
    EXPECT_EQ(RunCheck(CheckCommand{CabinetFiles{work_.File("none.json"), ""}}, missing.Out(),
                       missing.Err()),
              2);
    EXPECT_EQ(missing.Errors(), "vardex-host: cannot read configuration " +
                                    work_.File("none.json") + ": No such file or directory\n");
    EXPECT_EQ(missing.Output(), "");

    const TempDir other;
    Streams noWorkdir(other);
    // A working directory that does not exist is also refused with status 2, even though the
    // configuration exists.
    EXPECT_EQ(RunCheck(CheckCommand{CabinetFiles{work_.File("c.json"), work_.File("none")}},
                       noWorkdir.Out(), noWorkdir.Err()),
              2);
    EXPECT_EQ(noWorkdir.Errors(),
              "vardex-host: --workdir " + work_.File("none") + " is not a directory\n");

    const TempDir full;
    // On Linux every write to /dev/full fails because the device reports no space left. The report
    // therefore cannot be written, which gives status 1 and one line on the error stream.
    Streams unwritable(full, "/dev/full");
    EXPECT_EQ(RunCheck(CheckCommand{CabinetFiles{work_.File("c.json"), work_.File("a")}},
                       unwritable.Out(), unwritable.Err()),
              1);
    EXPECT_EQ(unwritable.Errors(), "vardex-host: cannot write the report to standard output\n");
}

TEST_F(check_and_history, read_history_shows_the_stored_records_and_names_a_row_it_leaves_out) {
    const std::string history = work_.File("history.db");
    {
        HistoryStore store(history);
        // A full-size record of zeros with one byte set, which raises only the point or points at
        // register 1695.
        std::vector<unsigned char> record(vardex::kRecordSize, 0);
        record[vardex::RecordOffset(1695)] = 1;
        ASSERT_TRUE(
            store.Save(5156, "", record.data(), static_cast<unsigned>(vardex::kRecordSize)).stored);
        // The same record stored under a second data id. Rows of both data ids appear in the
        // registers table below.
        ASSERT_TRUE(
            store.Save(5157, "", record.data(), static_cast<unsigned>(vardex::kRecordSize)).stored);
        // Three bytes, far short of a record. The store accepts it, but reading leaves it out and
        // names its row.
        const unsigned char cut[3] = {};
        ASSERT_TRUE(store.Save(5156, "", cut, sizeof cut).stored);
    }
    // Gives the three rows fixed, increasing times, so the --to cut and the times shown do not
    // depend on the clock.
    Database(history).Exec(
        "UPDATE records SET time = '2026-01-01T10:00:00' WHERE id = 1;"
        "UPDATE records SET time = '2026-01-02T10:00:00' WHERE id = 2;"
        "UPDATE records SET time = '2026-01-03T10:00:00' WHERE id = 3");

    ReadHistoryCommand alarms;
    alarms.history = history;
    alarms.tables = TablesChoice{ShownTable::Alarms, TableFormat::Csv};
    alarms.to = "2026-01-02";
    // The cabinet's files supply the signal ids, so the configured point's row carries 0101001.
    alarms.cabinetFiles = CabinetFiles{work_.File("c.json"), work_.File("a")};
    const TempDir one;
    Streams shown(one);
    EXPECT_EQ(RunReadHistory(alarms, shown.Out(), shown.Err()), 0) << shown.Errors();
    const std::vector<std::string> lines = Lines(shown.Output());
    // One header plus a row for every alarm point. The alarms table lists each point's state, not
    // just the raised ones.
    ASSERT_EQ(lines.size(), 1 + vardex::kAlarmPointCount);
    EXPECT_EQ(lines[0], "time,register,name,state,signal_id");
    EXPECT_EQ(lines[1], "2026-01-01T10:00:00,1695,列头柜#空调 第一主路U1上限,raised,0101001");
    // The summary goes to the error stream, so the report stays plain CSV.
    EXPECT_EQ(shown.Errors(),
              "vardex-host: 1 stored record of " + history + " (data id 5156) to 2026-01-02\n");
    EXPECT_EQ(std::filesystem::current_path(), startedIn_);

    // The registers table with no cut and no cabinet files shows every valid row of every data id.
    ReadHistoryCommand everything;
    everything.history = history;
    everything.tables = TablesChoice{ShownTable::Registers, TableFormat::Csv};
    const TempDir two;
    Streams all(two);
    EXPECT_EQ(RunReadHistory(everything, all.Out(), all.Err()), 1);
    // One header plus every register of each of the two valid records. The three-byte row gives
    // none, and leaving it out makes the status 1.
    EXPECT_EQ(Lines(all.Output()).size(), 1 + 2 * vardex::kRegisterCount);
    EXPECT_EQ(all.Errors(),
              "vardex-host: row 3 stored 2026-01-03T10:00:00 holds no record (3 bytes); left out\n"
              "vardex-host: 2 stored records of " +
                  history + "; 1 row(s) left out\n");

    ReadHistoryCommand absent = everything;
    absent.history = work_.File("none.db");
    const TempDir three;
    Streams refused(three);
    EXPECT_EQ(RunReadHistory(absent, refused.Out(), refused.Err()), 2);
    // An rfind at position 0 is a starts-with test. The rest of the message is not pinned.
    EXPECT_EQ(refused.Errors().rfind(
                  "vardex-host: history " + work_.File("none.db") + ": cannot open", 0),
              0u)
        << refused.Errors();
    EXPECT_EQ(refused.Output(), "");
    // The history still holds exactly its three rows after all three reads.
    EXPECT_EQ(Database(history).Exec("SELECT COUNT(*) FROM records"), 3) << "read, never written";
}

// A point whose register no other point shares: raising it raises it alone.
const vardex::AlarmPoint& PointAlone(std::size_t from) {
    const auto& table = vardex::AlarmTable();
    for (std::size_t i = from; i < table.size(); ++i) {
        std::size_t sharing = 0;
        // The count includes the point itself, so a count of 1 means that no other point shares
        // the register.
        for (const vardex::AlarmPoint& other : table) sharing += other.reg == table[i].reg;
        if (sharing == 1) return table[i];
    }
    throw std::logic_error("no point has a register of its own");
}

// Returns the first point in table order at the given register, and throws if there is none.
const vardex::AlarmPoint& PointAt(std::uint16_t reg) {
    for (const vardex::AlarmPoint& point : vardex::AlarmTable())
        if (point.reg == reg) return point;
    throw std::logic_error("no point at register " + std::to_string(reg));
}

// Stores records one after the other, 10 s apart from start; raised(i)
// gives the registers raised in record i.
template <typename Raised>
void StoreRecords(const std::string& history, const std::string& cabinet, std::size_t count,
                  const std::string& start, Raised raised) {
    HistoryStore store(history);
    std::vector<HistoryStore::Pending> records;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<unsigned char> record(vardex::kRecordSize, 0);
        for (const std::uint16_t reg : raised(i)) record[vardex::RecordOffset(reg)] = 1;
        records.push_back(HistoryStore::Pending{5156, cabinet, record});
    }
    // All records are saved in one call, and each must report stored. On a failure the ASSERT
    // returns from this function, and the test then fails.
    for (const StoreResult& result : store.SaveAll(records)) ASSERT_TRUE(result.stored);
    // Rewrites the times of this cabinet's rows to start plus 10 s for each id past the cabinet's
    // smallest id. For example, the row two ids past the first gets start + 20 s. An empty cabinet
    // name is matched as NULL, and each cabinet in a shared history begins at start.
    Database(history).Exec("UPDATE records SET time = strftime('%Y-%m-%dT%H:%M:%S', '" + start +
                           "', '+' || ((id - (SELECT MIN(id) FROM records WHERE cabinet IS " +
                           (cabinet.empty() ? std::string("NULL") : "'" + cabinet + "'") +
                           ")) * 10) || ' seconds')" + " WHERE cabinet IS " +
                           (cabinet.empty() ? std::string("NULL") : "'" + cabinet + "'"));
}

// An hour of one cabinet at 10 s, 360 records of 570 points, read as what
// changed: the points raised in the first record, then each transition
// with the time of the record that shows it; --from and --to cut both.
TEST_F(check_and_history, read_history_shows_an_hour_of_records_as_its_changes) {
    const std::string history = work_.File("hour.db");
    const std::uint16_t configured = 1695;  // the signal file's one alarm point
    // Three points picked from different parts of the table. Each one changes alone when its
    // register is raised.
    const vardex::AlarmPoint& early = PointAlone(20);
    const vardex::AlarmPoint& middle = PointAlone(300);
    const vardex::AlarmPoint& last = PointAlone(500);
    StoreRecords(history, "", 360, "2026-12-13 08:00:00", [&](std::size_t i) {
        std::vector<std::uint16_t> raised = {configured};
        // Records 0 to 119 are raised. Record 120, 1200 s in, is the first without it, so it is
        // cleared 20 minutes after the start.
        if (i < 120) raised.push_back(early.reg);
        // Raised from record 60, 10 minutes in, to record 299. Record 300, 50 minutes in, clears
        // it.
        if (i >= 60 && i < 300) raised.push_back(middle.reg);
        // Only the last record raises it, 3590 s after the start, which gives the 59:50 row.
        if (i == 359) raised.push_back(last.reg);
        return raised;
    });
    const vardex::AlarmPoint& withId = PointAt(configured);
    const auto row = [](const std::string& time, const vardex::AlarmPoint& point,
                        const std::string& change, const std::string& id = "") {
        return time + "," + std::to_string(point.reg) + "," + point.name + "," + change + "," + id;
    };

    const struct {
        const char* name;
        std::string from;
        std::string to;
        TableFormat format;
        std::vector<std::string> lines;
        std::string closing;
    } cases[] = {
        {"the whole hour as CSV",
         "",
         "",
         TableFormat::Csv,
         {"time,register,name,change,signal_id",
          row("2026-12-13T08:00:00", withId, "already raised", "0101001"),
          row("2026-12-13T08:00:00", early, "already raised"),
          row("2026-12-13T08:10:00", middle, "raised"),
          row("2026-12-13T08:20:00", early, "cleared"),
          row("2026-12-13T08:50:00", middle, "cleared"),
          row("2026-12-13T08:59:50", last, "raised")},
         ": 4 changes, 2 points already raised"},
        {"from 08:10 to 08:49 as CSV: the start is 08:10's raised points",
         "2026-12-13T08:10",
         "2026-12-13T08:49",
         TableFormat::Csv,
         {"time,register,name,change,signal_id",
          row("2026-12-13T08:10:00", withId, "already raised", "0101001"),
          row("2026-12-13T08:10:00", early, "already raised"),
          row("2026-12-13T08:10:00", middle, "already raised"),
          row("2026-12-13T08:20:00", early, "cleared")},
         " from 2026-12-13T08:10 to 2026-12-13T08:49: 1 change, 3 points already raised"},
        {"text",
         "2026-12-13T08:59:50",
         "",
         TableFormat::Text,
         {"time                 register  change          signal id  name",
          "2026-12-13T08:59:50      1695  already raised  0101001    " + withId.name,
          "2026-12-13T08:59:50  " + std::string(8 - std::to_string(last.reg).size(), ' ') +
              std::to_string(last.reg) + "  already raised  -          " + last.name},
         " from 2026-12-13T08:59:50: 0 changes, 2 points already raised"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadHistoryCommand changes;
        changes.history = history;
        // The third field is false, so every point is considered rather than only raised ones.
        changes.tables = TablesChoice{ShownTable::Changes, c.format, false};
        changes.from = c.from;
        changes.to = c.to;
        changes.cabinetFiles = CabinetFiles{work_.File("c.json"), work_.File("a")};
        const TempDir dir;
        Streams streams(dir);
        EXPECT_EQ(RunReadHistory(changes, streams.Out(), streams.Err()), 0) << streams.Errors();
        EXPECT_EQ(Lines(streams.Output()), c.lines);
        // The whole hour holds 360 records. The 10-to-49-minute cut holds records 60 to 299, which
        // is 240. The cut from the last record holds only that record.
        const std::size_t records = c.from.empty() ? 360 : c.from == "2026-12-13T08:10" ? 240 : 1;
        EXPECT_EQ(streams.Errors(),
                  "vardex-host: " + std::to_string(records) +
                      (records == 1 ? " stored record of " : " stored records of ") + history +
                      " (data id 5156)" + c.closing + "\n");
    }
}

// --read-history --site: each cabinet's rows with its own signal file's
// ids, inline configurations included; --cabinet picks one and a name the
// site does not have is refused with those it has; --raised-only keeps the
// raised points of each record.
TEST_F(check_and_history, read_history_of_a_site_gives_each_cabinet_its_ids) {
    // Gives b's cabinet its own id for the same point, so each cabinet's rows must carry the id of
    // its own signal file.
    WriteWholeFile(work_.File("b/ini/5156.ini"), "[ALARM]\n列头柜#空调 第一主路U1上限=0202002\n");
    const std::string history = work_.File("site.db");
    // Row-gone has records but is not in s.json. The site's rows and totals leave it out, while a
    // read without the site lists it.
    for (const char* cabinet : {"row-a", "row-b", "row-gone"})
        StoreRecords(history, cabinet, 2, "2026-12-13 08:00:00", [](std::size_t i) {
            // The first record raises register 1695 and the second clears it, which is one change
            // per cabinet.
            return i == 0 ? std::vector<std::uint16_t>{1695} : std::vector<std::uint16_t>{};
        });
    const std::string name = PointAt(1695).name;

    const struct {
        const char* name;
        std::string site;
        std::string cabinet;
        TablesChoice tables;
        int status;
        std::vector<std::string> lines;
        std::string errors;
    } cases[] = {
        {"the site's changes",
         work_.File("s.json"),
         "",
         TablesChoice{ShownTable::Changes, TableFormat::Csv, false},
         0,
         {"cabinet,time,register,name,change,signal_id",
          "row-a,2026-12-13T08:00:00,1695," + name + ",already raised,0101001",
          "row-a,2026-12-13T08:00:10,1695," + name + ",cleared,0101001",
          "row-b,2026-12-13T08:00:00,1695," + name + ",already raised,0202002",
          "row-b,2026-12-13T08:00:10,1695," + name + ",cleared,0202002"},
         "vardex-host: 4 stored records of " + history + " of the 2 cabinets of " +
             work_.File("s.json") + ": 2 changes, 2 points already raised\n"},
        {"one cabinet, raised points only",
         work_.File("s.json"),
         "row-b",
         TablesChoice{ShownTable::Alarms, TableFormat::Csv, true},
         0,
         {"cabinet,time,register,name,state,signal_id",
          "row-b,2026-12-13T08:00:00,1695," + name + ",raised,0202002"},
         "vardex-host: 2 stored records of " + history + " of cabinet row-b of " +
             work_.File("s.json") + "\n"},
        {"a cabinet the site does not have",
         work_.File("s.json"),
         "row-c",
         TablesChoice{ShownTable::Changes, TableFormat::Csv, false},
         2,
         {},
         "vardex-host: --cabinet row-c: " + work_.File("s.json") +
             " has no cabinet of that name; did you mean \"row-a\" or \"row-b\"? (2 cabinets: "
             "row-a, row-b)\n"},
        {"without a site, a cabinet the history does not have",
         "",
         "row-x",
         TablesChoice{ShownTable::Changes, TableFormat::Csv, false},
         2,
         {},
         "vardex-host: --cabinet row-x: " + history +
             " has no cabinet of that name; did you mean \"row-a\" or \"row-b\"? (3 cabinets: "
             "row-a, row-b, row-gone)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadHistoryCommand read;
        read.history = history;
        read.tables = c.tables;
        read.site = c.site;
        read.cabinet = c.cabinet;
        const TempDir dir;
        Streams streams(dir);
        EXPECT_EQ(RunReadHistory(read, streams.Out(), streams.Err()), c.status) << streams.Errors();
        EXPECT_EQ(Lines(streams.Output()), c.lines);
        EXPECT_EQ(streams.Errors(), c.errors);
        EXPECT_EQ(std::filesystem::current_path(), startedIn_);
    }

    // A --config host's history names no cabinet: --cabinet is a slip.
    const std::string one = work_.File("one.db");
    // Stores one record with no cabinet name, as a host run with --config does. Asking that
    // history for a cabinet must be refused with status 2.
    StoreRecords(one, "", 1, "2026-12-13 08:00:00",
                 [](std::size_t) { return std::vector<std::uint16_t>{}; });
    ReadHistoryCommand named;
    named.history = one;
    named.cabinet = "row-a";
    const TempDir dir;
    Streams streams(dir);
    EXPECT_EQ(RunReadHistory(named, streams.Out(), streams.Err()), 2);
    EXPECT_EQ(streams.Errors(), "vardex-host: --cabinet row-a: " + one +
                                    " names no cabinet (the history of a --config host): leave "
                                    "--cabinet out\n");
}

}  // namespace
