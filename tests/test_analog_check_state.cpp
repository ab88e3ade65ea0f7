// The analog checks' state alone, with plain settings and maps in place of
// a device: alarm flags per threshold entry, kept from call to call and
// started over with new settings; change reports that copy their check
// id's settings and move on when taken.
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "record_device/analog_check_state.h"
#include "tests/support/manual_clock.h"

namespace {

using vardex::AnalogCheckState;

std::shared_ptr<const RecordDeviceSettings> WithUpThreshold(float value, float recovery) {
    auto settings = std::make_shared<RecordDeviceSettings>();
    settings->upThresholdMap_["S"] = ThresholdEntry{"S001", value, recovery, false, 3};
    return settings;
}

TEST(analog_check_state, keeps_each_flag_until_its_settings_are_replaced) {
    AnalogCheckState state;
    const auto first = WithUpThreshold(10, 8);
    const ThresholdEntry& entry = first->upThresholdMap_.at("S");
    const struct {
        float value;
        bool active;
    } rounds[] = {{9, false}, {10, true}, {9, true}, {8, false}, {12, true}};
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.value);
        EXPECT_EQ(state.NextThresholdState(first, entry, true, round.value), round.active);
    }

    // Settings made current start from the flags they were loaded with.
    const auto second = WithUpThreshold(10, 8);
    EXPECT_FALSE(state.NextThresholdState(second, second->upThresholdMap_.at("S"), true, 9));
    EXPECT_TRUE(state.FreeForTests());
}

TEST(analog_check_state, a_change_report_copies_its_check_settings_then_moves_its_own) {
    AnalogCheckState state;
    vardex::testing::ManualClock clock;
    std::map<std::string, HMQVDevice::BAOSetting> reports;
    EXPECT_FALSE(state.TakeChangeReport(reports, "CHK", "SIG", 5, clock));
    EXPECT_TRUE(reports.empty()) << "nothing to copy, nothing added";

    reports["CHK"].absEnabled = true;
    reports["CHK"].absDelta = 1;
    reports["CHK"].lastValue = 20;
    EXPECT_FALSE(state.TakeChangeReport(reports, "CHK", "SIG", 21, clock)) << "within the band";
    ASSERT_EQ(reports.count("SIG"), 1u);
    EXPECT_TRUE(state.TakeChangeReport(reports, "CHK", "SIG", 21.5f, clock));
    EXPECT_EQ(reports["SIG"].lastValue, 21.5f);
    EXPECT_EQ(reports["SIG"].lastReportTime, static_cast<std::uint32_t>(clock.CalendarSeconds()));
    EXPECT_EQ(reports["CHK"].lastValue, 20) << "the check id's settings stay";
    EXPECT_TRUE(state.FreeForTests());
}

TEST(analog_check_state, the_lock_held_for_a_test_is_seen_taken) {
    const AnalogCheckState state;
    {
        const auto held = state.HoldForTests();
        EXPECT_FALSE(state.FreeForTests());
    }
    EXPECT_TRUE(state.FreeForTests());
}

}  // namespace
