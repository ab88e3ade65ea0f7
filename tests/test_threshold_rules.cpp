// The rules behind the analog checks: alarm state with hysteresis, the
// texts of values, and when a value is due for a change report.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "record_device/threshold_rules.h"
#include "tests/support/device_rig.h"
#include "tests/support/manual_clock.h"
#include "tests/support/recording_host.h"
#include "tests/support/values_device.h"

namespace {

using vardex::ChangeReportDue;
using vardex::NextAlarmState;
using vardex::testing::ManualClock;
using vardex::testing::RecordingHost;
using vardex::testing::ValuesDevice;

// A value that cannot be read; the cases show it leaves the alarm state as it was.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// An upper alarm sets at value >= threshold and clears only at value <= recovery, so a value in
// between, such as 29, keeps whatever state it has; a lower alarm mirrors this with <= and >=.
TEST(threshold_rules, alarm_state_is_inclusive_with_recovery_band) {
    const struct {
        bool active, upper;
        float value;
        bool next;
    } cases[] = {
        // upper: threshold 30, recovery 28
        {false, true, 29.99f, false},
        {false, true, 30, true},
        {true, true, 28.01f, true},
        {true, true, 28, false},
        {false, true, kNaN, false},
        {true, true, kNaN, true},
        // lower: threshold 10, recovery 12
        {false, false, 10.01f, false},
        {false, false, 10, true},
        {true, false, 11.99f, true},
        {true, false, 12, false},
        {false, false, kNaN, false},
        {true, false, kNaN, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.active << c.upper << c.value);
        EXPECT_EQ(NextAlarmState(c.active, c.upper, c.value, c.upper ? 30.0f : 10.0f,
                                 c.upper ? 28.0f : 12.0f),
                  c.next);
    }
}

// Nine significant digits give back any float exactly, so 0.1f prints its stored value
// 0.100000001, while exact values drop trailing zeros; ThresholdMessage puts value then threshold
// into the upper (高于) or lower (低于) text picked by its first argument.
TEST(threshold_rules, floats_print_with_nine_significant_digits) {
    EXPECT_EQ(vardex::FloatText(30), "30");
    EXPECT_EQ(vardex::FloatText(31.5f), "31.5");
    EXPECT_EQ(vardex::FloatText(0.1f), "0.100000001");
    EXPECT_EQ(vardex::FloatText(-2.5f), "-2.5");
    EXPECT_EQ(vardex::ThresholdMessage(true, 30, 30), "当前值30高于阈值:30");
    EXPECT_EQ(vardex::ThresholdMessage(false, 10, 10), "当前值10低于阈值:10");
}

// Builds a setting with only the absolute check on: due when the value moves more than delta from
// last.
HMQVDevice::BAOSetting Absolute(float last, float delta) {
    HMQVDevice::BAOSetting s;
    s.absEnabled = true;
    s.lastValue = last;
    s.absDelta = delta;
    return s;
}

// The same for the percent check, where delta is a percentage of the last value's size.
HMQVDevice::BAOSetting Percent(float last, float delta) {
    HMQVDevice::BAOSetting s;
    s.pctEnabled = true;
    s.lastValue = last;
    s.pctDelta = delta;
    return s;
}

// The same for the periodic check: last report in whole calendar seconds, the period in minutes,
// fractions allowed.
HMQVDevice::BAOSetting Periodic(std::uint32_t lastReport, float minutes) {
    HMQVDevice::BAOSetting s;
    s.periodEnabled = true;
    s.lastReportTime = lastReport;
    s.periodMinutes = minutes;
    return s;
}

// Only a change beyond the allowed one is due: Absolute(20, 1) allows 19 to 21, so 21.5 is due.
// The percent band uses the size of the last value, so Percent(-100, 10) allows -110 to -90. With
// no flag on, even 1e30 is not due.
TEST(change_report, value_bounds_are_strict) {
    const struct {
        const char* name;
        HMQVDevice::BAOSetting setting;
        float value;
        bool due;
    } cases[] = {
        {"abs at upper bound", Absolute(20, 1), 21, false},
        {"abs beyond upper", Absolute(20, 1), 21.5f, true},
        {"abs at lower bound", Absolute(20, 1), 19, false},
        {"abs beyond lower", Absolute(20, 1), 18.5f, true},
        {"pct at upper bound", Percent(100, 10), 110, false},
        {"pct beyond upper", Percent(100, 10), 110.5f, true},
        {"pct at lower bound", Percent(100, 10), 90, false},
        {"pct beyond lower", Percent(100, 10), 89.5f, true},
        {"pct below zero, unchanged", Percent(-100, 10), -100, false},
        {"pct below zero, at upper bound", Percent(-100, 10), -90, false},
        {"pct below zero, beyond upper", Percent(-100, 10), -89.5f, true},
        {"pct below zero, at lower bound", Percent(-100, 10), -110, false},
        {"pct below zero, beyond lower", Percent(-100, 10), -110.5f, true},
        {"no flag", HMQVDevice::BAOSetting{}, 1e30f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChangeReportDue(c.setting, c.value, 0), c.due);
    }
}

// The period in seconds, minutes times 60, must be strictly exceeded: 300 s ago with 5 minutes is
// not due, 301 s is. Half a minute is 30 s, so 60 s ago is due and 20 s is not. 0.01 minutes is
// 0.6 s, passed after 1 s. A last report of 0 is due, a NaN period never.
TEST(change_report, period_counts_whole_seconds_at_todays_clock) {
    // Around 2026-12 a float of the clock moves in steps of 128 s; the
    // period must not.
    const std::int64_t now = 1797000000;
    const struct {
        const char* name;
        std::int64_t lastReport;
        float minutes;
        bool due;
    } cases[] = {
        {"exactly one period", now - 300, 5, false},
        {"one second past", now - 301, 5, true},
        {"half a minute, one minute ago", now - 60, 0.5f, true},
        {"half a minute, twenty seconds ago", now - 20, 0.5f, false},
        {"fraction of a second", now - 1, 0.01f, true},
        {"never reported", 0, 60, true},
        {"NaN period", now - 100000, kNaN, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            ChangeReportDue(Periodic(static_cast<std::uint32_t>(c.lastReport), c.minutes), 0, now),
            c.due);
    }
}

// rig_ is declared first so that it is built before the three references into it are bound.
class ao_report : public ::testing::Test {
protected:
    vardex::testing::DeviceRig<ValuesDevice> rig_;
    const std::shared_ptr<ManualClock>& clock_ = rig_.clock;
    RecordingHost& host_ = rig_.host;
    ValuesDevice& device_ = rig_.device;
};

// With no entry for the check or the signal, CheckAOReport returns 0, creates no entry and tells
// the host nothing.
TEST_F(ao_report, without_settings_reports_nothing_and_adds_nothing) {
    EXPECT_EQ(device_.CheckAOReport("CHK", "SIG", 5), 0);
    EXPECT_TRUE(device_.aoSettings_.empty());
    EXPECT_TRUE(host_.observer->Calls().empty());
}

// The signal has no entry of its own, so the first call copies the check's, lastValue 20 and
// lastReportTime 1234 included, and judges 21 against it.
TEST_F(ao_report, first_report_copies_the_check_settings_then_uses_its_own) {
    device_.aoSettings_["CHK"] = Absolute(20, 1);
    device_.aoSettings_["CHK"].lastReportTime = 1234;

    EXPECT_EQ(device_.CheckAOReport("CHK", "SIG", 21), 0) << "within the copied band";
    ASSERT_EQ(device_.aoSettings_.count("SIG"), 1u);
    EXPECT_EQ(device_.aoSettings_["SIG"].lastValue, 20);
    EXPECT_EQ(device_.aoSettings_["SIG"].lastReportTime, 1234u);

    // 21.5 is beyond 20 ± 1, so it is reported, and the signal's entry takes the new value and the
    // clock's calendar seconds.
    EXPECT_EQ(device_.CheckAOReport("CHK", "SIG", 21.5f), 1);
    EXPECT_EQ(device_.aoSettings_["SIG"].lastValue, 21.5f);
    EXPECT_EQ(device_.aoSettings_["SIG"].lastReportTime,
              static_cast<std::uint32_t>(clock_->CalendarSeconds()));
    EXPECT_EQ(device_.aoSettings_["CHK"].lastValue, 20) << "check settings unchanged";

    // Later calls use the signal's own entry alone.
    device_.aoSettings_["CHK"].absDelta = 100;
    // The check's delta is now 100, yet 23 is still reported, because the signal's own delta of 1
    // from 21.5 is what counts.
    EXPECT_EQ(device_.CheckAOReport("CHK", "SIG", 23), 1);

    using vardex::testing::AOReport;
    EXPECT_EQ(host_.observer->CallsOf<AOReport>(),
              (std::vector<AOReport>{{"SIG", 21.5f}, {"SIG", 23}}));
}

// At exactly the period nothing is due; one second later the report goes out and the period
// restarts from the new time.
TEST_F(ao_report, periodic_report_is_due_one_second_after_the_period) {
    const auto now = static_cast<std::uint32_t>(clock_->CalendarSeconds());
    device_.aoSettings_["SIG"] = Periodic(now - 300, 5);

    EXPECT_EQ(device_.CheckAOReport("CHK", "SIG", 1), 0) << "exactly five minutes";
    clock_->Advance(1);
    EXPECT_EQ(device_.CheckAOReport("CHK", "SIG", 1), 1);
    EXPECT_EQ(device_.aoSettings_["SIG"].lastReportTime, now + 1);
    EXPECT_EQ(device_.CheckAOReport("CHK", "SIG", 1), 0) << "the period starts again";
}

}  // namespace
