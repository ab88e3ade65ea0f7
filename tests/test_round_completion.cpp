// Round completion: stamp, publish, alarm table, analog step, batch,
// history, in that order, once each; the analog checks of modes 1 and 5.
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "device/register_map.h"
#include "host/ttime.h"
#include "record_device/record_bytes.h"
#include "tests/support/cout_capture.h"
#include "tests/support/device_lines.h"
#include "tests/support/device_probe.h"
#include "tests/support/device_rig.h"
#include "tests/support/manual_clock.h"
#include "tests/support/recording_host.h"
#include "tests/support/stdout_silenced.h"
#include "tests/support/temp_dir.h"
#include "tests/support/values_device.h"
#include "tests/support/whole_file.h"
#include "tools/peer/modbus_peer.h"

namespace {

using vardex::testing::AOReport;
using vardex::testing::BatchCheckThreshold;
using vardex::testing::CheckThreshold;
using vardex::testing::CheckThresholdBool;
using vardex::testing::CoutCapture;
using vardex::testing::DeviceProbe;
using vardex::testing::HostCall;
using vardex::testing::ManualClock;
using vardex::testing::RecordingHost;
using vardex::testing::SaveDeviceHistory;
using vardex::testing::SendSP;
using vardex::testing::ServiceName;
using vardex::testing::ValuesDevice;

// The settings of these tests reach the device as a host's do, through
// InitSetting: mode 1's analog signals in a signal file of the working
// directory, mode 5's thresholds in the configuration.

Json::Value ModeConfig(int mode) {
    Json::Value config;
    config["appSetting"]["b_mode"] = mode;
    return config;
}

// Writes the signal file a device of data id dataId finds in the working
// directory: sections "AI" (name=signal id,display name) and "ALARM"
// (alarm name=alarm signal id), one line each. The reader wants a section
// with a key: the default alarm gives no id.
void WriteSignalFile(std::uint32_t dataId, const std::vector<std::string>& ai,
                     const std::vector<std::string>& alarm = {"unused="}) {
    // The AI section comes first and ALARM second; each given line is written as is, so a caller
    // controls the exact key=value text of every entry.
    std::string text = "[AI]\n";
    for (const std::string& line : ai) text += line + "\n";
    text += "[ALARM]\n";
    for (const std::string& line : alarm) text += line + "\n";
    // The path is relative to the current working directory; create_directories does nothing when
    // ini already exists, so a test may write the file more than once.
    std::filesystem::create_directories("ini");
    vardex::testing::WriteWholeFile("ini/" + std::to_string(dataId) + ".ini", text);
}

// One threshold entry of the configuration: its id stem (the kind's code
// follows it: 001 Up, 002 Up2, 003 Low, 004 Low2), its signal and its kinds.
struct ThresholdKind {
    const char* kind;  // "Up", "Up2", "Low" or "Low2"
    float value, recovery;
    // Level defaults to 3, so a kind given only as name, value and recovery is checked at alarm
    // level 3.
    int level = 3;
};
Json::Value ThresholdEntryConfig(const std::string& id, const std::string& signal,
                                 const std::vector<ThresholdKind>& kinds) {
    // Keys are built as kind plus suffix: kind "Up2" gives Up2Value, Up2ReconverValue and
    // Up2AlarmLevel. A repeated kind overwrites the keys of the earlier one.
    Json::Value entry;
    entry["ID"] = id;
    entry["SignalName"] = signal;
    for (const ThresholdKind& k : kinds) {
        const std::string kind = k.kind;
        entry[kind + "Value"] = k.value;
        entry[kind + "ReconverValue"] = k.recovery;
        entry[kind + "AlarmLevel"] = k.level;
    }
    return entry;
}
Json::Value ModeFiveConfig(const std::vector<Json::Value>& entries) {
    Json::Value config = ModeConfig(5);
    // Entries go under e0, e1 and so on by position, so each keeps its own member of
    // thresholdSetting.
    for (std::size_t i = 0; i < entries.size(); ++i)
        config["thresholdSetting"]["e" + std::to_string(i)] = entries[i];
    return config;
}

class round_completion : public ::testing::Test {
protected:
    void SetUp() override {
        // The alarm table marks its place in the host's call sequence.
        device_.alarmTable = [this] {
            // Signal id "table" marks the hook's call, so the mode five tests can tell it apart
            // from the threshold calls.
            device_.CheckThresholdBool(0, "table", "", "", "", false, 0);
        };
    }

    // InitSetting as the host calls it; its lines and its host call are not
    // the round's.
    static void Load(ValuesDevice& device, RecordingHost& host, const Json::Value& config) {
        CoutCapture quiet;
        // The capture swallows the lines InitSetting prints, so lines_ only ever holds a round's
        // output.
        device.InitSetting(config);
        // Clearing afterwards drops any service InitSetting called, so Services() later lists the
        // round's calls alone.
        host.observer->Clear();
    }
    void Load(const Json::Value& config) { Load(device_, host_, config); }
    // Mode 1 with these analog signals (name=signal id,display name).
    void LoadAnalogSignals(const std::vector<std::string>& ai) {
        // The file must exist before the load, since InitSetting reads it; its name follows the
        // device's data id.
        WriteSignalFile(device_.DataId(), ai);
        Load(ModeConfig(1));
    }

    std::vector<std::string> OpsAfterRound() {
        CoutCapture out;
        // RoundDone runs the whole completion. Its printed lines are captured, and the names of
        // the services it called are returned in call order.
        device_.RoundDone();
        // The rig's Init named the device: number 1, no peer.
        lines_ = vardex::testing::WithoutPrefix(out.Lines(), "device 1 (no peer): ");
        return host_.observer->Services();
    }

    // Declared before rig_, so it is constructed before the device and destroyed after it.
    const vardex::testing::TempWorkDir dir_;
    vardex::testing::DeviceRig<ValuesDevice> rig_;
    // These references bind to the rig's members, which already exist because rig_ is declared
    // above them.
    const std::shared_ptr<ManualClock>& clock_ = rig_.clock;
    RecordingHost& host_ = rig_.host;
    ValuesDevice& device_ = rig_.device;
    // Output lines of the last OpsAfterRound, with the device prefix removed.
    std::vector<std::string> lines_;
};

TEST_F(round_completion, publishes_checks_and_stores_once_each_in_order) {
    LoadAnalogSignals({"T1=ABCDEFGHIJ,Supply temperature"});
    // nextValues supplies the values the device reads for the round, keyed by signal name.
    device_.nextValues["T1"] = 25.5;
    vardex::testing::SmallRecord cached{};
    // The payload starts at byte 4 of the record, so this byte shows up at position 4 of the
    // publication.
    cached.payload[0] = 0x5a;
    {
        CoutCapture quiet;
        ASSERT_EQ(
            device_.LoadFromCache(vardex::RecordBytes(cached), static_cast<int>(sizeof cached)), 1);
    }
    // Any host calls made by LoadFromCache are discarded, so only RoundDone's sequence is
    // compared.
    host_.observer->Clear();

    // The single CheckThresholdBool is the alarm table hook; CheckThreshold is mode one's analog
    // check of T1.
    ASSERT_EQ(OpsAfterRound(),
              (std::vector<std::string>{"SendSP", "Reset", "CheckThresholdBool", "CheckThreshold",
                                        "BatchCheckThreshold", "SaveDeviceHistory"}));
    const auto calls = host_.observer->Calls();
    const SendSP& publish = std::get<SendSP>(calls[0]);
    EXPECT_EQ(publish.dataId, 5156);
    EXPECT_EQ(publish.record.size(), sizeof(vardex::testing::SmallRecord));
    EXPECT_FALSE(publish.final);
    EXPECT_EQ(publish.record.at(4), 0x5a);
    EXPECT_EQ(std::get<SaveDeviceHistory>(calls[5]).record, publish.record)
        << "history stores the record that was published";
    EXPECT_EQ(std::get<CheckThreshold>(calls[3]),
              (CheckThreshold{"ABC6EFGH1J", "Supply temperature", 25.5f, 1}));
    const BatchCheckThreshold& batch = std::get<BatchCheckThreshold>(calls[4]);
    ASSERT_EQ(batch.rules.size(), 1u) << "the batch carries the rule the check queued";
    EXPECT_EQ(batch.rules[0].id, "ABC6EFGH1J");
    // The device prints the size of the rule queue before it submits the batch.
    EXPECT_EQ(lines_, (std::vector<std::string>{"rvSize is 1"}));
    // The batch consumed the queued rule values.
    EXPECT_TRUE(device_.ruleValues_.empty());
}

TEST_F(round_completion, stamps_the_record_with_the_time_of_completion) {
    const boost::posix_time::ptime completed(boost::gregorian::date(2026, 12, 13),
                                             boost::posix_time::time_duration(3, 4, 5));
    // The manual clock fixes the current time, so the stamp can be compared byte for byte.
    clock_->Set(completed);
    OpsAfterRound();

    EXPECT_TRUE(device_.dataReady_);
    EXPECT_EQ(device_.lastUpdate_, completed);
    // The host's layout: year little-endian, month, day, hour, minute, second.
    const std::vector<unsigned char> expected = {0xEA, 0x07, 12, 13, 3, 4, 5};
    const vardex::testing::SmallRecord record = device_.RecordForTests();
    const unsigned char* stamp =
        vardex::RecordBytes(record) + offsetof(vardex::testing::SmallRecord, stamp);
    EXPECT_EQ(std::vector<unsigned char>(stamp, stamp + expected.size()), expected);
    // The published and the stored bytes already carry it.
    const std::vector<unsigned char> published = host_.observer->CallsOf<SendSP>().at(0).record;
    const std::vector<unsigned char> stored =
        host_.observer->CallsOf<SaveDeviceHistory>().at(0).record;
    // The 7-byte tail from byte 9 of the publication is the stamp alone.
    EXPECT_EQ(std::vector<unsigned char>(published.begin() + 9, published.end()), expected)
        << "published";
    EXPECT_EQ(std::vector<unsigned char>(stored.begin() + 9, stored.end()), expected) << "stored";
}

TEST_F(round_completion, alarm_table_numbers_from_one_every_round) {
    // Whatever serial the previous round left, the table starts again at 1: both 77 and 500 give
    // 1.
    device_.alarmSerial_ = 77;
    OpsAfterRound();
    device_.alarmSerial_ = 500;
    OpsAfterRound();
    // serialAtAlarmTable holds the value of alarmSerial_ that the hook saw, once per round.
    EXPECT_EQ(device_.serialAtAlarmTable, (std::vector<std::uint16_t>{1, 1}));
}

TEST_F(round_completion, empty_batch_is_still_submitted_and_decides_the_changed_flag) {
    const struct {
        bool changedBefore;
        bool batchResult;
        bool changedAfter;
    } cases[] = {
        {true, false, false}, {false, true, true}, {true, true, true}, {false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.changedBefore << c.batchResult);
        host_.observer->Clear();
        host_.observer->batchResult = c.batchResult;
        device_.alarmChanged_ = c.changedBefore;
        OpsAfterRound();
        // With no signals loaded nothing is queued, yet the batch call is still made with an empty
        // rule list.
        const auto batches = host_.observer->CallsOf<BatchCheckThreshold>();
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_TRUE(batches[0].rules.empty());
        EXPECT_EQ(lines_, (std::vector<std::string>{"rvSize is 0"}));
        EXPECT_EQ(device_.alarmChanged_, c.changedAfter);
    }
}

TEST_F(round_completion, alarm_set_during_the_round_survives_a_quiet_batch) {
    // The hook sets the flag in the middle of the round; a false batch result must not clear what
    // the round itself raised.
    device_.alarmTable = [this] { device_.alarmChanged_ = true; };
    host_.observer->batchResult = false;
    OpsAfterRound();
    EXPECT_TRUE(device_.alarmChanged_);
}

TEST_F(round_completion, mode_one_without_values_adds_a_null_member_per_signal) {
    LoadAnalogSignals({"T1=ABCDEFGHIJ,a", "T2=KLMNOPQRST,b"});
    const auto ops = OpsAfterRound();
    // No values were supplied, so the round makes no analog check and no change report.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "CheckThreshold"), 0);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "AOReport"), 0);
    const Json::Value& values = device_.ValuesForTests();
    ASSERT_TRUE(values.isObject());
    // Each signal still gets a member, and its value is null.
    EXPECT_EQ(values.getMemberNames(), (std::vector<std::string>{"T1", "T2"}));
    EXPECT_TRUE(values["T1"].isNull());
}

TEST_F(round_completion, mode_one_reports_changes_under_the_signal_id) {
    LoadAnalogSignals({"T1=ABCDEFGHIJ,a"});
    device_.nextValues["T1"] = 25.5;
    // The host's change-report settings: no entry of the device sets them.
    HMQVDevice::BAOSetting setting;
    setting.absEnabled = true;
    setting.absDelta = 1.0f;
    // The change-report settings are keyed by the check id ABC6EFGH1J, while the report itself
    // goes out under the signal id.
    device_.aoSettings_["ABC6EFGH1J"] = setting;

    OpsAfterRound();
    EXPECT_EQ(host_.observer->CallsOf<AOReport>(), (std::vector<AOReport>{{"ABCDEFGHIJ", 25.5f}}));
    // After the report, a second entry under the signal id holds the reported value, and the check
    // id's entry is left as it was set.
    EXPECT_EQ(device_.aoSettings_.at("ABCDEFGHIJ").lastValue, 25.5f);
    EXPECT_EQ(device_.aoSettings_.at("ABC6EFGH1J").lastValue, 0.0f)
        << "the check id's settings stay";
}

TEST_F(round_completion, mode_one_skips_and_names_an_id_too_short_to_rewrite) {
    // A_short's id has eight characters, too few for its ninth to be replaced; B_long's ten are
    // enough.
    LoadAnalogSignals({"A_short=ABCDEFGH,eight characters", "B_long=ABCDEFGHIJ,long enough"});
    device_.nextValues["A_short"] = 1.0;
    device_.nextValues["B_long"] = 2.0;

    OpsAfterRound();
    const auto checks = host_.observer->CallsOf<CheckThreshold>();
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].id, "ABC6EFGH1J");
    ASSERT_EQ(lines_.size(), 2u);
    // The first line names both the skipped signal and its id. A skipped signal queues nothing,
    // hence rvSize is 1.
    EXPECT_NE(lines_[0].find("A_short"), std::string::npos);
    EXPECT_NE(lines_[0].find("ABCDEFGH"), std::string::npos);
    EXPECT_EQ(lines_[1], "rvSize is 1");
}

TEST_F(round_completion, mode_five_checks_up_up2_low_low2_in_that_order) {
    Load(ModeFiveConfig({ThresholdEntryConfig(
        "ID", "S", {{"Up", 10, 9}, {"Up2", 20, 19}, {"Low", 5, 6}, {"Low2", 1, 2}})}));
    device_.nextValues["S"] = 15;

    OpsAfterRound();
    std::vector<std::string> ids;
    std::vector<bool> states;
    for (const CheckThresholdBool& call : host_.observer->CallsOf<CheckThresholdBool>()) {
        // Leave out the alarm table hook's own call.
        if (call.signalId == "table") continue;
        ids.push_back(call.alarmId);
        states.push_back(call.state);
    }
    // Each alarm id is the entry id followed by the kind's code, and the kinds are checked in the
    // order Up, Up2, Low, Low2.
    EXPECT_EQ(ids, (std::vector<std::string>{"ID001", "ID002", "ID003", "ID004"}));
    EXPECT_EQ(states, (std::vector<bool>{true, false, false, false}));
    // Mode five builds its values once per round, however many kinds it checks.
    EXPECT_EQ(device_.genJsonDataCalls, 1);
}

struct HysteresisCase {
    const char* name;
    bool upper;  // an Up threshold (id AI7001), else a Low one (AI7003)
    float threshold, recovery;
    std::vector<double> values;
    // The expected flag and message of each round, one for each value.
    std::vector<bool> flags;
    std::vector<std::string> messages;
};

TEST_F(round_completion, mode_five_keeps_alarm_state_between_rounds) {
    const HysteresisCase cases[] = {
        {"upper",
         true,
         30,
         28,
         {29, 30, 29, 28},
         {false, true, true, false},
         {"", "当前值30高于阈值:30", "当前值29高于阈值:30", ""}},
        {"lower",
         false,
         10,
         12,
         {10, 11, 12},
         {true, true, false},
         {"当前值10低于阈值:10", "当前值11低于阈值:10", ""}},
        {"fractions",
         true,
         0.1f,
         0.05f,
         {0.1, 31.5},
         {true, true},
         {"当前值0.100000001高于阈值:0.100000001", "当前值31.5高于阈值:0.100000001"}},
    };
    // A fresh device for each case keeps one case's alarm state out of the next.
    for (const HysteresisCase& c : cases) {
        SCOPED_TRACE(c.name);
        ValuesDevice device;
        device.Init(host_.controller, 1, Json::Value());
        Load(device, host_,
             ModeFiveConfig({ThresholdEntryConfig(
                 "AI7", "Temp", {{c.upper ? "Up" : "Low", c.threshold, c.recovery, 4}})}));
        // The alarm id is the entry id AI7 plus 001 for Up or 003 for Low.
        const std::string id = c.upper ? "AI7001" : "AI7003";
        for (std::size_t round = 0; round < c.values.size(); ++round) {
            host_.observer->Clear();
            // Upper case: 29 stays quiet, 30 raises because reaching the threshold counts, 29
            // keeps the alarm above recovery 28, and 28 clears it. Lower case: 10 raises, 11 holds
            // below recovery 12, and 12 clears.
            device.nextValues["Temp"] = c.values[round];
            CoutCapture quiet;
            device.RoundDone();
            const auto calls = host_.observer->CallsOf<CheckThresholdBool>();
            // This local device has no alarm table hook, so its only CheckThresholdBool is the
            // entry's own.
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0],
                      (CheckThresholdBool{4, "Temp", id,
                                          vardex::FloatText(static_cast<float>(c.values[round])),
                                          c.messages[round], c.flags[round], 1}))
                << "round " << round;
        }
    }
}

TEST_F(round_completion, mode_five_skips_missing_and_non_numeric_values) {
    Load(ModeFiveConfig({ThresholdEntryConfig("M", "missing", {{"Up", 1, 0}}),
                         ThresholdEntryConfig("T", "text", {{"Up", 1, 0}})}));
    // With no hook set, the counts below hold threshold calls only.
    device_.alarmTable = nullptr;
    // Raised while a number.
    device_.nextValues["text"] = 5;
    OpsAfterRound();
    // Signal "missing" has no value at all, so only T's check runs.
    ASSERT_EQ(host_.observer->CallsOf<CheckThresholdBool>().size(), 1u);

    // A numeric string is not a number, so entry T is skipped and no call is made.
    device_.nextValues["text"] = "99";
    device_.nextValues["flag"] = true;
    host_.observer->Clear();
    OpsAfterRound();
    EXPECT_TRUE(host_.observer->CallsOf<CheckThresholdBool>().empty());
    // Below the threshold, above the recovery: an active alarm stays active,
    // the skipped round in between notwithstanding.
    device_.nextValues["text"] = 0.5;
    host_.observer->Clear();
    OpsAfterRound();
    const auto calls = host_.observer->CallsOf<CheckThresholdBool>();
    ASSERT_EQ(calls.size(), 1u);
    // The skipped round left the raised state untouched, and 0.5 is above recovery 0, so the alarm
    // stays on.
    EXPECT_TRUE(calls[0].state) << "state kept";
}

TEST_F(round_completion, same_signal_in_up_and_up2_has_two_states) {
    Load(ModeFiveConfig({ThresholdEntryConfig("X", "S", {{"Up", 10, 8}, {"Up2", 20, 18}})}));
    device_.alarmTable = nullptr;
    const struct {
        double value;
        bool up, up2;
    } rounds[] = {{12, true, false}, {25, true, true}, {19, true, true}, {18, true, false}};
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.value);
        device_.nextValues["S"] = round.value;
        host_.observer->Clear();
        OpsAfterRound();
        const auto calls = host_.observer->CallsOf<CheckThresholdBool>();
        ASSERT_EQ(calls.size(), 2u);
        // In each round the Up call comes before the Up2 call.
        EXPECT_EQ(calls[0].alarmId, "X001");
        EXPECT_EQ(calls[0].state, round.up);
        EXPECT_EQ(calls[1].alarmId, "X002");
        EXPECT_EQ(calls[1].state, round.up2) << "19 is above recovery 18, 18 is not";
    }
}

TEST_F(round_completion, other_modes_touch_neither_hook_nor_lock) {
    // Maps of modes 1 and 5 that a load of another mode keeps.
    LoadAnalogSignals({"T1=ABCDEFGHIJ,a"});
    // The mode five load that names T1 fills upThresholdMap_, while the mode one map loaded before
    // it stays.
    Load(ModeFiveConfig({ThresholdEntryConfig("U", "T1", {{"Up", 0, 0}})}));
    // Besides 0, 2 and 3, the negative mode -1 also skips the analog step.
    for (const int mode : {0, 2, 3, -1}) {
        SCOPED_TRACE(mode);
        Load(ModeConfig(mode));
        // Both maps remain, so an empty map cannot be the reason the analog step is skipped.
        ASSERT_FALSE(device_.Settings().aiSignalMap_.empty());
        ASSERT_FALSE(device_.Settings().upThresholdMap_.empty());
        device_.genJsonDataCalls = 0;
        device_.nextValues["T1"] = 5;
        // RoundDone would block if it tried to take the lock held here.
        const std::unique_lock<std::mutex> held = device_.HoldCheckLockForTests();
        host_.observer->Clear();
        const auto ops = OpsAfterRound();
        // No values were built, yet the hook's call, the batch and the history still run.
        EXPECT_EQ(device_.genJsonDataCalls, 0);
        EXPECT_EQ(ops, (std::vector<std::string>{"SendSP", "Reset", "CheckThresholdBool",
                                                 "BatchCheckThreshold", "SaveDeviceHistory"}));
    }
}

// The host may call back into the device from any service: none is called
// while the device holds the lock of its analog state.
TEST_F(round_completion, no_host_call_is_made_under_the_check_lock) {
    HMQVDevice::BAOSetting setting;
    setting.absEnabled = true;
    // This is set before the loop, so the mode one case also makes an AOReport.
    device_.aoSettings_["ABC6EFGH1J"] = setting;
    const struct {
        int mode;
        std::vector<std::string> analogOps;
    } cases[] = {
        {1, {"CheckThreshold", "AOReport"}},
        {5,
         {"CheckThresholdBool", "CheckThresholdBool", "CheckThresholdBool", "CheckThresholdBool"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        if (c.mode == 1)
            LoadAnalogSignals({"T1=ABCDEFGHIJ,a"});
        else
            Load(ModeFiveConfig({ThresholdEntryConfig(
                "U", "T1", {{"Up", 0, 0}, {"Up2", 0, 0}, {"Low", 0, 0}, {"Low2", 0, 0}})}));
        // The value is 6 for mode 1 and 10 for mode 5.
        device_.nextValues["T1"] = 5.0 + c.mode;
        host_.observer->Clear();
        std::vector<std::string> ops;
        bool allFree = true;
        host_.observer->onCall = [&](const HostCall& call) {
            // Each call records its name and whether the lock is free at that moment. A single
            // call made under the lock turns allFree false.
            ops.push_back(ServiceName(call));
            allFree = allFree && device_.CheckLockFreeForTests();
        };
        OpsAfterRound();
        // Cleared so that later host calls do not run the lambda, whose captured locals end with
        // this iteration.
        host_.observer->onCall = nullptr;
        EXPECT_TRUE(allFree);
        std::vector<std::string> expected = {"SendSP", "Reset", "CheckThresholdBool"};
        expected.insert(expected.end(), c.analogOps.begin(), c.analogOps.end());
        expected.insert(expected.end(), {"BatchCheckThreshold", "SaveDeviceHistory"});
        EXPECT_EQ(ops, expected);
    }
}

// A value that is not a number is skipped in mode 1 as in mode 5: it never
// keeps the round from being stored.
TEST_F(round_completion, mode_one_skips_values_that_are_not_numbers) {
    LoadAnalogSignals({"A_text=AAAAAAAAAA,a", "B_bool=BBBBBBBBBB,b", "C_object=CCCCCCCCCC,c",
                       "D_number=DDDDDDDDDD,d"});
    device_.nextValues["A_text"] = "12.5";
    device_.nextValues["B_bool"] = true;
    device_.nextValues["C_object"]["v"] = 1;
    device_.nextValues["D_number"] = 7;

    const auto ops = OpsAfterRound();
    EXPECT_EQ(ops.back(), "SaveDeviceHistory");
    const auto checks = host_.observer->CallsOf<CheckThreshold>();
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].id, "DDD6DDDD1D");
    EXPECT_TRUE(device_.ruleValues_.empty());
}

TEST_F(round_completion, exception_from_a_host_call_leaves_at_that_step) {
    const struct {
        const char* failing;
        std::vector<std::string> ops;
    } cases[] = {
        {"Reset", {"SendSP", "Reset"}},
        {"CheckThreshold", {"SendSP", "Reset", "CheckThresholdBool", "CheckThreshold"}},
        {"BatchCheckThreshold",
         {"SendSP", "Reset", "CheckThresholdBool", "CheckThreshold", "BatchCheckThreshold"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        // A new device for each case starts with an empty queue and no alarm state.
        ValuesDevice device;
        device.Init(host_.controller, 1, Json::Value());
        device.alarmTable = [&device] {
            device.CheckThresholdBool(0, "table", "", "", "", false, 0);
        };
        WriteSignalFile(device.DataId(), {"T1=ABCDEFGHIJ,a"});
        Load(device, host_, ModeConfig(1));
        device.nextValues["T1"] = 1;
        host_.observer->Clear();
        const std::string failing = c.failing;
        host_.observer->onCall = [&](const HostCall& call) {
            // Throwing from the observer makes the named service fail.
            if (ServiceName(call) == failing) throw std::runtime_error("host failed");
        };
        CoutCapture quiet;
        EXPECT_THROW(device.RoundDone(), std::runtime_error);
        host_.observer->onCall = nullptr;
        // The recorded services end with the failing one: no step after it runs.
        EXPECT_EQ(host_.observer->Services(), c.ops);
        // The lock is released even when the round leaves by an exception.
        EXPECT_TRUE(device.CheckLockFreeForTests());
        // When Reset fails, the check never ran and nothing was queued. In the other cases the
        // queued rule stays because the batch did not complete.
        if (failing != "Reset") {
            EXPECT_EQ(device.ruleValues_.size(), 1u) << "the queue is not cleared";
        }
    }
}

TEST(round_completion_serialised, concurrent_cache_loads_never_mix_records) {
    RecordingHost host;
    DeviceProbe device;
    device.Init(host.controller, 1, Json::Value());
    host.observer->Clear();

    // A load that finds too many records waiting is refused (0) and
    // changes nothing; every load accepted is published once, at the
    // latest by the next call that completes what waits.
    constexpr std::size_t kLoads = 1000;
    std::atomic<std::size_t> accepted{0};
    const auto load = [&](unsigned char fill) {
        // Each thread's records are filled with one byte value, so a record mixing the two would
        // show differing bytes.
        const std::string record(vardex::kRecordSize, static_cast<char>(fill));
        for (std::size_t i = 0; i < kLoads; ++i)
            accepted += static_cast<std::size_t>(device.LoadFromCache(record));
    };
    {
        // Both threads write lines: silenced on the descriptor, where the
        // synchronised standard stream writes.
        vardex::testing::StdoutSilenced quiet;
        std::thread a(load, 0xAA);
        std::thread b(load, 0xBB);
        a.join();
        b.join();
        // This publishes the accepted loads that are still waiting, so every accepted load appears
        // in the calls below.
        device.CompleteWaitingRecords();
    }
    EXPECT_GT(accepted, 0u);

    // Each completion runs whole before the next starts, and publishes and
    // stores the record of one load only.
    const auto calls = host.observer->Calls();
    // DeviceProbe has no alarm table hook and no signals, so each round makes these four calls.
    const std::vector<std::string> round = {"SendSP", "Reset", "BatchCheckThreshold",
                                            "SaveDeviceHistory"};
    // There is exactly one round of four calls per accepted load.
    ASSERT_EQ(calls.size(), accepted * round.size());
    for (std::size_t i = 0; i < calls.size(); i += round.size()) {
        for (std::size_t k = 0; k < round.size(); ++k)
            ASSERT_EQ(ServiceName(calls[i + k]), round[k]) << "call " << i + k;
        const auto& published = std::get<SendSP>(calls[i]).record;
        ASSERT_EQ(published.size(), vardex::kRecordSize);
        // The whole record was filled with one value, so every byte ahead of the stamp must equal
        // the one at byte 4.
        const unsigned char fill = published[4];
        for (std::size_t byte = 0; byte < vardex::kStampOffset; ++byte)
            ASSERT_EQ(published[byte], fill)
                << "publication " << i / round.size() << " mixes records at " << byte;
        // History stores the same record as the publication of its round.
        ASSERT_EQ(std::get<SaveDeviceHistory>(calls[i + 3]).record, published);
    }
}

TEST(round_completion_after_polling, publishes_checks_and_stores_once) {
    vardex::peer::ModbusPeer peer;
    // These are registers the peer serves to the device's poll; the value of register 3000 is
    // checked in the record below.
    peer.SetRegister(1695, 1);
    peer.SetRegister(3000, 0xBEEF);
    RecordingHost host;
    DeviceProbe device;
    Json::Value config;
    config["peer"]["address"] = peer.Address();
    config["peer"]["port"] = peer.Port();
    device.Init(host.controller, 1, config);
    const vardex::testing::TempWorkDir dir;
    // Each ALARM line maps an alarm name to a signal id. The host gets the id as both the signal
    // and the alarm id, and the name as both text fields.
    WriteSignalFile(device.DataId(), {"T1=ABCDEFGHIJ,no value"},
                    {"列头柜#空调 第一主路U1上限=0101001", "空调#3 告警_风机12故障=0604039"});
    {
        CoutCapture quiet;
        device.InitSetting(ModeConfig(1));
    }
    host.observer->Clear();

    CoutCapture out;
    // One refresh polls the peer and completes a round, returning 0.
    EXPECT_EQ(device.RefreshStatus(), 0);
    ASSERT_EQ(
        host.observer->Services(),
        (std::vector<std::string>{"SendSP", "Reset", "CheckThresholdBool", "CheckThresholdBool",
                                  "BatchCheckThreshold", "SaveDeviceHistory"}));
    EXPECT_EQ(out.Lines(),
              (std::vector<std::string>{"device 1 (127.0.0.1:" + std::to_string(peer.Port()) +
                                        "): rvSize is 0"}));
    const auto calls = host.observer->Calls();
    const auto& record = std::get<SendSP>(calls[0]).record;
    ASSERT_EQ(record.size(), vardex::kRecordSize);
    // RecordOffset gives the register's place in the record, where its value is stored
    // little-endian.
    EXPECT_EQ(vardex::LoadLE16(record.data() + vardex::RecordOffset(3000)), 0xBEEF);
    const std::string first = "列头柜#空调 第一主路U1上限";
    const std::string last = "空调#3 告警_风机12故障";
    EXPECT_EQ(std::get<CheckThresholdBool>(calls[2]),
              (CheckThresholdBool{2, "0101001", "0101001", first, first, true, 1}));
    EXPECT_EQ(std::get<CheckThresholdBool>(calls[3]),
              (CheckThresholdBool{2, "0604039", "0604039", last, last, false, 2}));
    // History stores exactly the bytes that were published.
    EXPECT_EQ(std::get<SaveDeviceHistory>(calls[5]).record, record);
    // The poll used a single connection to the peer.
    EXPECT_EQ(peer.Connections(), 1);
}

}  // namespace
