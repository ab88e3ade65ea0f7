// vardex-points: the alarm table as lines, CSV and an "ALARM" section.
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "device/alarm_table.h"
#include "tests/support/text_lines.h"
#include "tools/points/points_format.h"

namespace {

using vardex::testing::SplitLines;

using vardex::AlarmTable;
using vardex::points::CsvField;
using vardex::points::RunPoints;

// What one run gives: the exit status and all it wrote to standard output and standard error.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the tool's code in this process, with string streams in place of the standard ones.
Outcome Points(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunPoints(args, out, err);
    return Outcome{status, out.str(), err.str()};
}

// With no option, one line per alarm table point, register then tab then name, in table order: 570
// lines, the first and last pinned by text.
TEST(vardex_points, lists_register_tab_name_in_table_order) {
    const Outcome run = Points({});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.err.empty());
    const std::vector<std::string> lines = SplitLines(run.out);
    ASSERT_EQ(lines.size(), 570u);
    EXPECT_EQ(lines.front(), "1695\t列头柜#空调 第一主路U1上限");
    EXPECT_EQ(lines.back(), "3463\t空调#3 告警_风机12故障");
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], std::to_string(AlarmTable()[i].reg) + "\t" + AlarmTable()[i].name);
}

// A header, then 570 rows; since every row equals the bare join, none of the table's names needs
// quoting.
TEST(vardex_points, csv_has_a_header_and_one_row_per_point) {
    const Outcome run = Points({"--csv"});
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = SplitLines(run.out);
    ASSERT_EQ(lines.size(), 571u);
    EXPECT_EQ(lines[0], "register,name");
    EXPECT_EQ(lines[1], "1695,列头柜#空调 第一主路U1上限");
    EXPECT_EQ(lines[570], "3463,空调#3 告警_风机12故障");
    for (std::size_t i = 0; i < AlarmTable().size(); ++i)
        EXPECT_EQ(lines[i + 1], std::to_string(AlarmTable()[i].reg) + "," + AlarmTable()[i].name);
}

// A field is quoted when it has a comma, quote, newline, carriage return or a space at either end,
// and inner quotes are doubled; an empty field and a name with '#', '-', '_' and an inner space
// stay bare.
TEST(vardex_points, csv_fields_are_quoted_where_needed) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"", ""},
        {"列头柜#空调 1QF1-A_电流越上上限", "列头柜#空调 1QF1-A_电流越上上限"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CsvField(c.text), c.field);
    }
}

// Read back with Boost's INI parser: two sections, one AI entry, and one ALARM key per point in
// table order, each with an empty value.
TEST(vardex_points, ini_template_reads_back_as_an_ai_entry_and_every_name_with_an_empty_id) {
    const Outcome run = Points({"--ini"});
    EXPECT_EQ(run.status, 0);
    std::istringstream in(run.out);
    boost::property_tree::ptree tree;
    boost::property_tree::read_ini(in, tree);
    ASSERT_EQ(tree.size(), 2u) << "the AI and ALARM sections";
    // The device loads nothing from a file without an [AI] entry.
    EXPECT_EQ(tree.get_child("AI").size(), 1u);
    const boost::property_tree::ptree& alarm = tree.get_child("ALARM");
    ASSERT_EQ(alarm.size(), 570u);
    std::size_t i = 0;
    for (const auto& entry : alarm) {
        EXPECT_EQ(entry.first, AlarmTable()[i].name);  // '#' inside a key survives
        EXPECT_EQ(entry.second.data(), "");
        ++i;
    }
}

// Help is asked for, not a mistake: status 0, its text on stdout and nothing on stderr.
TEST(vardex_points, help_goes_to_stdout) {
    const Outcome run = Points({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("Usage: vardex-points", 0), 0u) << run.out;
    for (const char* option : {"--csv", "--ini", "--help"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    EXPECT_TRUE(run.err.empty());
}

// Each bad usage, among them an empty argument, the wrong case and two options together, gives
// status 2, nothing on stdout and one prefixed line on stderr.
TEST(vardex_points, wrong_usage_is_one_line_on_stderr_and_status_2) {
    const std::vector<std::vector<std::string>> usages = {
        {"--bogus"}, {"-c"}, {"csv"}, {""}, {"--CSV"}, {"--csv", "--ini"},
    };
    for (const auto& args : usages) {
        SCOPED_TRACE(args.front());
        const Outcome run = Points(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.out.empty());
        ASSERT_EQ(SplitLines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("vardex-points: ", 0), 0u) << run.err;
        EXPECT_EQ(run.err.back(), '\n');
    }
}

TEST(vardex_points, failed_output_is_reported) {
    // A stream with no buffer fails each write, so RunPoints must notice this and return 1 with
    // its message.
    std::ostream out(nullptr);  // every write fails
    std::ostringstream err;
    EXPECT_EQ(RunPoints({"--ini"}, out, err), 1);
    EXPECT_EQ(err.str(), "vardex-points: cannot write the list\n");
}

}  // namespace
