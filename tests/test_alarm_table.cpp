// The digital alarm table: its 570 names and registers, checked against
// the alarm list of tests/data/alarm_points.tsv, and the device's round over
// it (RunCheckThreshold).
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "device/alarm_kinds.h"
#include "device/alarm_table.h"
#include "device/record_registers.h"
#include "device/register_map.h"
#include "record_device/record_bytes.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/cout_capture.h"
#include "tests/support/device_probe.h"
#include "tests/support/recording_host.h"
#include "tests/support/tsv_file.h"

namespace {

using vardex::AlarmPoint;
using vardex::AlarmTable;
using vardex::kAlarmPointCount;
using vardex::testing::CheckThresholdBool;
using vardex::testing::CoutCapture;
using vardex::testing::DeviceProbe;
using vardex::testing::HostCall;
using vardex::testing::RecordingHost;

// This is the first table entry and the earliest point any walk reaches. The alarm_check tests use
// it to check call order.
const std::string kFirstU1 = "列头柜#空调 第一主路U1上限";  // register 1695, first point
const std::string kLastFan = "空调#3 告警_风机12故障";  // register 3463, last point

// Table index of the point at register reg; fails the test when there is none.
std::size_t IndexOf(std::uint16_t reg) {
    const std::vector<AlarmPoint>& table = AlarmTable();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].reg == reg) return i;
    // A missing register records a non-fatal failure and returns index 0. The caller then compares
    // point 0's name, which adds a second, descriptive failure instead of crashing.
    ADD_FAILURE() << "no point at register " << reg;
    return 0;
}

// compare clamps the length to the text's size, so a text shorter than the prefix just compares
// unequal. An empty prefix always matches.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The size check stops the unsigned subtraction from wrapping on a text shorter than the suffix.
// The families test relies on an empty suffix always matching.
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The alarm list as written down from the alarm families and their naming
// rules, independently of the table's code: one point per line, in table
// order, "register<TAB>name" under a header line.
std::vector<AlarmPoint> AlarmList() {
    const auto rows = vardex::testing::ReadTsv(VARDEX_TEST_DATA_DIR "/alarm_points.tsv");
    // at(0) throws on an empty file instead of reading past the end of rows.
    EXPECT_EQ(rows.at(0), (std::vector<std::string>{"register", "name"}));
    std::vector<AlarmPoint> points;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].size(), 2u) << "line " << i + 1;
        // A malformed row is dropped after its failure, so the list comes out short. The 570-entry
        // assertion in the next test then reports it.
        if (rows[i].size() == 2)
            points.push_back(
                AlarmPoint{rows[i][1], static_cast<std::uint16_t>(std::stoul(rows[i][0]))});
    }
    return points;
}

TEST(alarm_table, is_the_alarm_list_point_for_point) {
    const std::vector<AlarmPoint> list = AlarmList();
    // The list's own size is checked first, so a damaged data file is reported as itself and not
    // as a table mismatch.
    ASSERT_EQ(list.size(), 570u) << "the list itself";
    const std::vector<AlarmPoint>& table = AlarmTable();
    // This is an assertion, so indexing both vectors by the list's size stays in range.
    ASSERT_EQ(table.size(), list.size());
    EXPECT_EQ(kAlarmPointCount, list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE("point " + std::to_string(i + 1) + ": " + list[i].name);
        EXPECT_EQ(table[i].reg, list[i].reg);
        EXPECT_EQ(table[i].name, list[i].name);
    }
}

TEST(alarm_table, named_points_sit_at_their_registers) {
    const struct {
        std::uint16_t reg;
        const char* name;
    } cases[] = {
        {1695, "列头柜#空调 第一主路U1上限"},
        {1721, "列头柜#空调 第一主路预留"},
        {1725, "列头柜#空调 第一主路主路漏电越上限"},
        {1802, "列头柜#空调 第二主路U1上限"},
        {1828, "列头柜#空调 第二主路预留"},
        {1909, "列头柜#空调 1QF1开关分闸告警"},
        {1925, "列头柜#空调 2QF1开关分闸告警"},
        {1940, "列头柜#空调 2QF16开关分闸告警"},
        {1973, "列头柜#空调 1QF1-A_电流越上上限"},
        {1978, "列头柜#空调 1QF1-C_电流越上限"},
        {2032, "列头柜#空调 1QF10-C_电流越上限"},
        {2033, "列头柜#空调 1QF11_电流越上上限"},
        {2044, "列头柜#空调 1QF16_电流越上限"},
        {2045, "列头柜#空调 2QF1-A_电流越上上限"},
        {2116, "列头柜#空调 2QF16_电流越上限"},
        {2702, "空调#1 告警_高压告警"},
        {2717, "空调#1 告警_回温故障"},
        {2742, "空调#1 告警_回湿故障"},
        {2758, "空调#1 告警_ATS-A路故障"},
        {2762, "空调#1 告警_DI采集模块1通信故障"},
        {2769, "空调#1 告警_压机驱动欠压"},
        {2837, "空调#1 告警_回风低温"},
        // No "泵" in front of 12 and 15, unlike their neighbours 13 and 14.
        {2849, "空调#1 告警_高扬程告警"},
        {2850, "空调#1 告警_泵低扬程告警"},
        {2851, "空调#1 告警_泵高扬程锁定"},
        {2852, "空调#1 告警_低扬程锁定"},
        {2864, "空调#1 告警_风机1故障"},
        {2875, "空调#1 告警_风机12故障"},
        {2898, "空调#2 告警_高压告警"},
        // The third area carries unit 4's names, the fourth unit 3's.
        {3094, "空调#4 告警_高压告警"},
        {3267, "空调#4 告警_风机12故障"},
        {3290, "空调#3 告警_高压告警"},
        {3463, "空调#3 告警_风机12故障"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reg);
        // IndexOf finds the point by register, so each case checks both that the register exists
        // and that it carries the right name.
        EXPECT_EQ(AlarmTable()[IndexOf(c.reg)].name, c.name);
    }
    EXPECT_EQ(AlarmTable().front().name, kFirstU1);
    EXPECT_EQ(AlarmTable().front().reg, 1695);
    EXPECT_EQ(AlarmTable().back().name, kLastFan);
    EXPECT_EQ(AlarmTable().back().reg, 3463);
}

TEST(alarm_table, names_are_utf8_bytes) {
    // "列头柜#空调 " in UTF-8, independent of how this file is compiled.
    const unsigned char prefix[] = {0xE5, 0x88, 0x97, 0xE5, 0xA4, 0xB4, 0xE6, 0x9F, 0x9C,
                                    0x23, 0xE7, 0xA9, 0xBA, 0xE8, 0xB0, 0x83, 0x20};
    const std::string& first = AlarmTable().front().name;
    // Guards the substring that follows, which would otherwise take fewer bytes than the prefix
    // holds.
    ASSERT_GE(first.size(), sizeof prefix);
    EXPECT_EQ(std::string(first, 0, sizeof prefix),
              std::string(reinterpret_cast<const char*>(prefix), sizeof prefix));

    // Beside the Chinese characters only these ASCII characters occur.
    const std::string allowed = " #-_0123456789ABCDFIQSTU";
    for (const AlarmPoint& point : AlarmTable())
        for (const char c : point.name)
            if (static_cast<unsigned char>(c) < 0x80) {
                EXPECT_NE(allowed.find(c), std::string::npos) << point.name;
            }
}

TEST(alarm_table, families_follow_each_other_in_order) {
    struct Run {
        std::uint16_t first;
        std::uint16_t count;
    };
    const struct {
        const char* family;
        std::size_t count;
        std::vector<Run> registers;
        const char* prefix;
        const char* suffix;
    } families[] = {
        {"first main circuit", 31, {{1695, 31}}, "列头柜#空调 第一主路", ""},
        {"second main circuit", 31, {{1802, 31}}, "列头柜#空调 第二主路", ""},
        {"switch trips", 32, {{1909, 32}}, "列头柜#空调 ", "开关分闸告警"},
        {"branch currents", 144, {{1973, 144}}, "列头柜#空调 ", "上限"},
        {"area 1", 83, {{2702, 16}, {2742, 28}, {2837, 39}}, "空调#1 告警_", ""},
        {"area 2", 83, {{2898, 16}, {2938, 28}, {3033, 39}}, "空调#2 告警_", ""},
        {"area 3", 83, {{3094, 16}, {3134, 28}, {3229, 39}}, "空调#4 告警_", ""},
        {"area 4", 83, {{3290, 16}, {3330, 28}, {3425, 39}}, "空调#3 告警_", ""},
    };
    const std::vector<AlarmPoint>& table = AlarmTable();
    ASSERT_EQ(table.size(), kAlarmPointCount);
    // next walks the table across the families. Each family claims the next f.count entries, so
    // the families must cover the table in order, with no gap or overlap.
    std::size_t next = 0;
    for (const auto& f : families) {
        SCOPED_TRACE(f.family);
        std::vector<std::uint16_t> expected;
        // Expands a family's runs into single registers. Area 1, for example, gives 2702–2717,
        // 2742–2769 and 2837–2875, which is 16 + 28 + 39 = 83.
        for (const Run& run : f.registers)
            for (std::uint16_t k = 0; k < run.count; ++k)
                expected.push_back(static_cast<std::uint16_t>(run.first + k));
        // Catches a family whose runs do not add up to its declared count.
        ASSERT_EQ(expected.size(), f.count);
        ASSERT_LE(next + f.count, table.size());
        for (std::size_t k = 0; k < f.count; ++k) {
            const AlarmPoint& point = table[next + k];
            EXPECT_EQ(point.reg, expected[k]) << point.name;
            EXPECT_TRUE(StartsWith(point.name, f.prefix)) << point.name;
            EXPECT_TRUE(EndsWith(point.name, f.suffix)) << point.name;
        }
        next += f.count;
    }
    // The families must end exactly at the table's end: 31 + 31 + 32 + 144 + 4 × 83 = 570.
    EXPECT_EQ(next, table.size());
}

// Register = 1973 + 72 (G - 1) + 6 (n - 1) + 2 p + l for breakers 1-10 and
// 1973 + 72 (G - 1) + 60 + 2 (n - 11) + l for breakers 11-16.
TEST(alarm_table, branch_current_registers_follow_group_breaker_phase_and_limit) {
    const char* limits[] = {"越上上限", "越上限"};
    const char* phases[] = {"A", "B", "C"};
    std::size_t checked = 0;
    for (unsigned g = 1; g <= 2; ++g)
        for (unsigned n = 1; n <= 16; ++n)
            for (unsigned p = 0; p < (n <= 10 ? 3u : 1u); ++p)
                for (unsigned l = 0; l < 2; ++l) {
                    // Breaker 10, phase C (p = 2), upper limit (l = 1) gives 1973 + 54 + 4 + 1 =
                    // 2032, the named case above. Group 2, breaker 11, l = 1 gives 1973 + 72 + 60
                    // + 0 + 1 = 2106.
                    const unsigned reg = n <= 10 ? 1973 + 72 * (g - 1) + 6 * (n - 1) + 2 * p + l
                                                 : 1973 + 72 * (g - 1) + 60 + 2 * (n - 11) + l;
                    std::string name =
                        "列头柜#空调 " + std::to_string(g) + "QF" + std::to_string(n);
                    if (n <= 10) name += std::string("-") + phases[p];
                    name += std::string("_电流") + limits[l];
                    SCOPED_TRACE(name);
                    EXPECT_EQ(AlarmTable()[IndexOf(static_cast<std::uint16_t>(reg))].name, name);
                    ++checked;
                }
    // Each group has 10 × 3 × 2 + 6 × 2 = 72 points, so two groups give 144, the size of the
    // branch-current family.
    EXPECT_EQ(checked, 144u);
}

TEST(alarm_table, registers_ascend_inside_the_record_and_names_are_unique) {
    const std::vector<AlarmPoint>& table = AlarmTable();
    std::set<std::string> names;
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        EXPECT_TRUE(vardex::IsRecordRegister(table[i].reg));
        if (i > 0) {
            // Strictly ascending registers also mean that no two points share a register.
            EXPECT_LT(table[i - 1].reg, table[i].reg);
        }
        // insert returns false as its second member when the name is already in the set.
        EXPECT_TRUE(names.insert(table[i].name).second) << "duplicate name";
    }
}

TEST(alarm_kinds, fans_close_group_c) {
    using vardex::alarm_kinds::kAirConditionerKindsC;
    // Fan n sits at index 26 + n, so fans 1–12 take indices 27–38 of the kinds list.
    for (unsigned fan = 1; fan <= 12; ++fan)
        EXPECT_EQ(kAirConditionerKindsC[26 + fan], "风机" + std::to_string(fan) + "故障");
}

// The alarm table as round completion runs it, on a device whose host
// records every call; the record comes in as a cache load.
class alarm_check : public ::testing::Test {
protected:
    // Each test starts from a device initialised against the recording host's controller, with id
    // 1 and empty JSON settings.
    void SetUp() override { device.Init(host.controller, 1, Json::Value()); }

    void SetRegister(std::uint16_t reg, std::uint16_t value) {
        // Writes one register value into the record through the same register-to-offset mapping
        // the device reads with.
        vardex::StoreRegisters(record, reg, &value, 1);
    }

    // One completion of the record; returns the digital checks it made,
    // which must be all its calls between Reset and the batch.
    std::vector<CheckThresholdBool> Round() {
        // Clearing first makes Services and CallsOf reflect this round alone.
        host.observer->Clear();
        {
            CoutCapture quiet;
            EXPECT_EQ(device.LoadFromCache(vardex::RecordBytes(record), sizeof record), 1);
        }
        const std::vector<CheckThresholdBool> checks = host.observer->CallsOf<CheckThresholdBool>();
        // A round must be SendSP, then Reset, then one CheckThresholdBool per reported point, then
        // BatchCheckThreshold and SaveDeviceHistory. Any other call fails the test.
        std::vector<std::string> expected = {"SendSP", "Reset"};
        expected.insert(expected.end(), checks.size(), "CheckThresholdBool");
        expected.insert(expected.end(), {"BatchCheckThreshold", "SaveDeviceHistory"});
        EXPECT_EQ(host.observer->Services(), expected) << "a call other than a digital check";
        return checks;
    }

    // Every table name, each with the id "id-<table index>".
    static std::map<std::string, std::string> AllNames() {
        std::map<std::string, std::string> ids;
        for (std::size_t i = 0; i < AlarmTable().size(); ++i)
            ids[AlarmTable()[i].name] = "id-" + std::to_string(i);
        return ids;
    }

    // Level 2, the signal id twice, the name twice, the state, the sequence
    // number.
    static void ExpectCall(const CheckThresholdBool& call, const std::string& id,
                           const std::string& name, bool state, unsigned short serial) {
        EXPECT_EQ(call, (CheckThresholdBool{2, id, id, name, name, state, serial}));
    }

    RecordingHost host;
    DeviceProbe device;
    // The braces zero every register, so points not set by a test read as clear.
    vardex306m_3_Data_t record{};
};

// The map is given in reverse table order, yet the calls follow table order (1695 before 3463).
// Serials 1 and 2 recur in both rounds, and the counter ends at 3 each time, so numbering restarts
// with every round.
TEST_F(alarm_check, two_names_give_two_calls_in_table_order) {
    device.SetAlarmSignalIds({{kLastFan, "ac3-fan12"}, {kFirstU1, "cab-u1"}});
    SetRegister(1695, 1);
    SetRegister(3463, 0);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const std::vector<CheckThresholdBool> calls = Round();
        ASSERT_EQ(calls.size(), 2u);
        ExpectCall(calls[0], "cab-u1", kFirstU1, true, 1);
        ExpectCall(calls[1], "ac3-fan12", kLastFan, false, 2);
        EXPECT_EQ(device.alarmSerial_, 3);
    }
    // The map still has two entries after two rounds, so the lookups added none.
    EXPECT_EQ(device.Settings().alarmSignalIdMap_.size(), 2u);
}

TEST_F(alarm_check, state_is_the_whole_register) {
    const std::string name = "空调#3 告警_高压告警";  // register 3290
    device.SetAlarmSignalIds({{name, "ac3-hp"}});
    // Neighbours raised, so a read of the wrong word shows.
    SetRegister(3289, 0xFFFF);
    SetRegister(3291, 0xFFFF);
    const struct {
        std::uint16_t value;
        bool raised;
    } cases[] = {{0, false}, {1, true}, {2, true}, {255, true}, {32768, true}, {65535, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        SetRegister(3290, c.value);
        const std::vector<CheckThresholdBool> calls = Round();
        ASSERT_EQ(calls.size(), 1u);
        ExpectCall(calls[0], "ac3-hp", name, c.raised, 1);
    }
}

// Empty ids and names absent from the table give no call and take no serial. The two reserve
// points get 1 and 2: r1 is raised by the 7 at 1721, and r2 stays clear because 1828 is 0.
TEST_F(alarm_check, unlisted_names_and_empty_ids_are_skipped_without_a_sequence_number) {
    const std::map<std::string, std::string> ids = {
        {kFirstU1, ""},
        {"列头柜#空调 第一主路预留", "r1"},
        {"列头柜#空调 第二主路预留", "r2"},
        {"列头柜#空调第一主路U1下限", "no-space"},  // not a table name
        {"空调#4 告警_高压告警", ""},
        {"not an alarm", "x"},
    };
    device.SetAlarmSignalIds(ids);
    SetRegister(1721, 7);
    const std::vector<CheckThresholdBool> calls = Round();
    ASSERT_EQ(calls.size(), 2u);
    ExpectCall(calls[0], "r1", "列头柜#空调 第一主路预留", true, 1);
    ExpectCall(calls[1], "r2", "列头柜#空调 第二主路预留", false, 2);
    EXPECT_EQ(device.alarmSerial_, 3);
    EXPECT_EQ(device.Settings().alarmSignalIdMap_, ids) << "the lookup never inserts";
}

TEST_F(alarm_check, empty_map_reports_nothing) {
    SetRegister(1695, 1);
    EXPECT_TRUE(Round().empty());
    // With nothing reported the counter stays at 1, its starting value for a round.
    EXPECT_EQ(device.alarmSerial_, 1);
    EXPECT_TRUE(device.Settings().alarmSignalIdMap_.empty());
}

TEST_F(alarm_check, only_mode_1_checks_the_table) {
    device.SetAlarmSignalIds(AllNames());
    // Every table register is raised, so any mode that walked the table would produce calls.
    for (const AlarmPoint& point : AlarmTable()) SetRegister(point.reg, 1);
    for (const std::int32_t mode : {0, 2, 3, 5, -1}) {
        SCOPED_TRACE(mode);
        // Modes 0, 2, 3, 5 and -1 all produce no digital checks and leave the serial at 1. Only
        // mode 1 reports all 570 points.
        device.EditSettingsForTests([&](RecordDeviceSettings& s) { s.b_mode_ = mode; });
        EXPECT_TRUE(Round().empty());
        EXPECT_EQ(device.alarmSerial_, 1);
    }
    device.EditSettingsForTests([&](RecordDeviceSettings& s) { s.b_mode_ = 1; });
    EXPECT_EQ(Round().size(), kAlarmPointCount);
}

TEST_F(alarm_check, every_point_reports_its_own_register_and_nothing_else) {
    device.SetAlarmSignalIds(AllNames());
    std::set<std::uint16_t> tableRegisters;
    for (const AlarmPoint& point : AlarmTable()) tableRegisters.insert(point.reg);
    // Every register outside the table is set to 0xFFFF, so a point that read a wrong register
    // would show raised.
    for (unsigned reg = vardex::kFirstRegister; reg <= vardex::kLastRegister; ++reg)
        if (tableRegisters.count(static_cast<std::uint16_t>(reg)) == 0)
            SetRegister(static_cast<std::uint16_t>(reg), 0xFFFF);
    // Odd table indices raised, even clear: neighbours always differ.
    for (std::size_t i = 0; i < AlarmTable().size(); ++i)
        SetRegister(AlarmTable()[i].reg, static_cast<std::uint16_t>(i % 2 == 1 ? i : 0));

    const std::vector<CheckThresholdBool> calls = Round();
    ASSERT_EQ(calls.size(), kAlarmPointCount);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectCall(calls[i], "id-" + std::to_string(i), AlarmTable()[i].name, i % 2 == 1,
                   static_cast<unsigned short>(i + 1));
    }
    // 570 calls numbered 1 to 570 leave the counter at 571.
    EXPECT_EQ(device.alarmSerial_, 571);
}

TEST_F(alarm_check, rounds_follow_the_map_as_settings_change_it) {
    const std::string a = kFirstU1;  // 1695
    const std::string b = "列头柜#空调 1QF1开关分闸告警";  // 1909
    const std::string c = "空调#1 告警_高压告警";  // 2702
    device.SetAlarmSignalIds({{a, "a"}, {b, "b"}});
    std::vector<CheckThresholdBool> calls = Round();
    ASSERT_EQ(calls.size(), 2u);
    ExpectCall(calls[0], "a", a, false, 1);
    ExpectCall(calls[1], "b", b, false, 2);

    // An id becoming empty, an id changing, a new name.
    device.SetAlarmSignalIds({{a, ""}, {b, "b2"}, {c, "c"}});
    calls = Round();
    ASSERT_EQ(calls.size(), 2u);
    ExpectCall(calls[0], "b2", b, false, 1);
    ExpectCall(calls[1], "c", c, false, 2);

    // Stored while another mode is in force, as settings loading stores an
    // entry; the next mode-1 round sees it.
    device.EditSettingsForTests([&](RecordDeviceSettings& s) {
        s.b_mode_ = 3;
        // A direct map edit made in mode 3 produces no calls (see the round below), but the next
        // mode-1 round picks it up as a3.
        s.alarmSignalIdMap_[a] = "a3";
    });
    EXPECT_TRUE(Round().empty());
    device.EditSettingsForTests([&](RecordDeviceSettings& s) { s.b_mode_ = 1; });
    calls = Round();
    ASSERT_EQ(calls.size(), 3u);
    ExpectCall(calls[0], "a3", a, false, 1);
    ExpectCall(calls[1], "b2", b, false, 2);
    ExpectCall(calls[2], "c", c, false, 3);
}

// A walk finishes with the settings it started with, whatever the host
// loads from inside its call; the next round sees the new ones whole.
TEST_F(alarm_check, settings_reloaded_inside_the_host_call_apply_from_the_next_round) {
    const std::string early = kFirstU1;  // 1695
    const std::string a = "列头柜#空调 第一主路U1下限";  // 1696
    const std::string b = "列头柜#空调 1QF1开关分闸告警";  // 1909
    const std::string c = "空调#1 告警_高压告警";  // 2702
    const std::string d = kLastFan;  // 3463
    device.SetAlarmSignalIds({{a, "a"}, {b, "b"}, {c, "c"}});
    // The host edits the settings while the check for a (register 1696) is in progress. It adds a
    // point before a (1695), empties b, renames c and adds d at the last register.
    host.observer->onCall = [&](const HostCall& call) {
        const auto* check = std::get_if<CheckThresholdBool>(&call);
        if (check == nullptr || check->name != a) return;
        device.EditSettingsForTests([&](RecordDeviceSettings& s) {
            s.alarmSignalIdMap_[early] = "early";
            s.alarmSignalIdMap_[b] = "";
            s.alarmSignalIdMap_[c] = "c-new";
            s.alarmSignalIdMap_[d] = "d";
        });
    };
    std::vector<CheckThresholdBool> calls = Round();
    ASSERT_EQ(calls.size(), 3u);
    // The first round still reports a, b and c with their old ids. A walk keeps the map it started
    // with, even for points it reaches after the edit.
    ExpectCall(calls[0], "a", a, false, 1);
    ExpectCall(calls[1], "b", b, false, 2);
    ExpectCall(calls[2], "c", c, false, 3);

    host.observer->onCall = nullptr;
    calls = Round();
    ASSERT_EQ(calls.size(), 4u);
    // The next round sees all the edits together: early comes first, b is skipped, c is reported
    // as c-new and d is added. Serials run from 1 to 4.
    ExpectCall(calls[0], "early", early, false, 1);
    ExpectCall(calls[1], "a", a, false, 2);
    ExpectCall(calls[2], "c-new", c, false, 3);
    ExpectCall(calls[3], "d", d, false, 4);
}

TEST_F(alarm_check, a_failing_host_call_ends_the_walk_after_taking_its_number) {
    device.SetAlarmSignalIds(AllNames());
    host.observer->onCall = [](const HostCall& call) {
        const auto* check = std::get_if<CheckThresholdBool>(&call);
        // The host throws on the check numbered 2, and the exception escapes LoadFromCache.
        if (check != nullptr && check->serial == 2) throw std::runtime_error("host down");
    };
    {
        CoutCapture quiet;
        EXPECT_THROW(device.LoadFromCache(vardex::RecordBytes(record), sizeof record),
                     std::runtime_error);
    }
    EXPECT_EQ(host.observer->CallsOf<CheckThresholdBool>().size(), 2u);
    // Two checks were recorded, and the counter is at 3, so the failing call had already taken its
    // number before it threw.
    EXPECT_EQ(device.alarmSerial_, 3);

    host.observer->onCall = nullptr;
    // The next round, with the host working again, reports all 570 points.
    EXPECT_EQ(Round().size(), kAlarmPointCount);
}

// Counts the allocations of the alarm table's walk inside a completion.
class AllocationsOfTheTable : public DeviceProbe {
public:
    // Wraps the base walk so that allocations are counted across that call alone. The serial is
    // kept afterwards so the test can confirm the walk ran.
    void RunCheckThreshold() override {
        const std::size_t before = vardex::testing::AllocationCount();
        DeviceProbe::RunCheckThreshold();
        allocations = vardex::testing::AllocationCount() - before;
        serialAfter = alarmSerial_;
    }

    std::size_t allocations = 0;
    std::uint16_t serialAfter = 0;
};

TEST(alarm_check_cost, a_steady_round_allocates_nothing) {
    AllocationsOfTheTable device;  // no host: the host calls return at once
    std::map<std::string, std::string> ids;
    for (const AlarmPoint& point : AlarmTable())
        ids[point.name] = "a signal id longer than any small buffer";
    device.SetAlarmSignalIds(ids);
    // An all-zero record, so every point reports clear.
    const std::vector<unsigned char> record(vardex::kRecordSize, 0);
    CoutCapture quiet;
    device.LoadFromCache(record.data(), static_cast<int>(record.size()));  // resolves the map once
    // 571 shows that the first walk reported all 570 points.
    ASSERT_EQ(device.serialAfter, 571);

    device.LoadFromCache(record.data(), static_cast<int>(record.size()));
    EXPECT_EQ(device.serialAfter, 571);
    // The second walk, with the map already resolved, must not allocate at all.
    EXPECT_EQ(device.allocations, 0u);
}

}  // namespace
