// What the host asks between rounds: value queries, control commands and
// cached records.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "device/register_map.h"
#include "host/ttime.h"
#include "record_device/record_bytes.h"
#include "tests/support/cout_capture.h"
#include "tests/support/device_probe.h"
#include "tests/support/manual_clock.h"
#include "tests/support/recording_host.h"
#include "tests/support/throws_with_text.h"
#include "tools/peer/modbus_peer.h"

namespace {

using vardex::testing::CoutCapture;
using vardex::testing::DeviceIoControl;
using vardex::testing::DeviceProbe;
using vardex::testing::ManualClock;
using vardex::testing::RecordingHost;
using vardex::testing::SaveDeviceHistory;
using vardex::testing::SendSP;
using vardex::testing::ThrowsWithText;

// Get_Value never returns a value: it answers why in what it throws.
::testing::AssertionResult QueryAnswers(const DeviceProbe& device, const std::string& text) {
    // Fixed id and name: every query is answered by the exception's text, whatever is asked for.
    return ThrowsWithText<std::out_of_range>([&] { device.Get_Value(3, "anything"); }, text);
}

class queries_and_control : public ::testing::Test {
protected:
    // The clock is set before Init; 42 marks results that came from the host base; Clear drops the
    // calls Init itself made.
    void SetUp() override {
        device_.SetClock(clock_);
        host_.observer->ioctlResult = 42;
        device_.Init(host_.controller, 1, Json::Value());
        host_.observer->Clear();
    }

    int Control(int code, const std::string& payload, int outLength = 4) {
        // Eight 0x55 bytes and 99 in outReturned_ act as markers that show any write by the device
        // or the host, including writes past the four bytes offered.
        out_.assign(8, 0x55);
        outReturned_ = 99;
        return device_.DeviceIoControl(code, payload.data(), static_cast<int>(payload.size()),
                                       out_.data(), outLength, outReturned_);
    }

    const std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    RecordingHost host_;
    DeviceProbe device_;
    std::vector<unsigned char> out_;
    int outReturned_ = 0;
};

// The age of the last record is counted on the steady clock: a step of the
// wall clock, back or forward, by a second or an hour, moves neither answer
// at its boundary.
TEST_F(queries_and_control, query_names_why_no_value_is_given) {
    // With no record yet, the query gives the not-ready text.
    EXPECT_TRUE(QueryAnswers(device_, "数据未就绪"));
    const struct {
        long age;
        long step;  // of the wall clock after the record
        const char* text;
    } cases[] = {{0, 0, "不支持变量"},      {60, 0, "不支持变量"},    {61, 0, "数据已超时"},
                 {3600, 0, "数据已超时"},   {60, -1, "不支持变量"},   {61, -1, "数据已超时"},
                 {60, 1, "不支持变量"},     {61, 1, "数据已超时"},    {60, -3600, "不支持变量"},
                 {61, -3600, "数据已超时"}, {60, 3600, "不支持变量"}, {61, 3600, "数据已超时"},
                 {0, -3600, "不支持变量"},  {0, 3600, "不支持变量"}};
    const std::vector<unsigned char> record(vardex::kRecordSize, 0x11);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.age) + " s old, wall clock stepped by " +
                     std::to_string(c.step) + " s");
        {
            // Keeps the load's output off the test log.
            CoutCapture quiet;
            ASSERT_EQ(device_.LoadFromCache(record.data(), static_cast<int>(record.size())), 1);
        }
        clock_->Advance(c.age);
        clock_->Step(c.step);
        EXPECT_TRUE(QueryAnswers(device_, c.text));
    }
}

TEST_F(queries_and_control, cache_load_takes_exactly_one_record) {
    // Lengths either side of one record, and an empty one, are refused through both the pointer
    // and the string overload; each buffer has one spare byte so its pointer is valid even at
    // length 0.
    for (const int length : {0, 3600, 3602}) {
        SCOPED_TRACE(length);
        const std::vector<unsigned char> bytes(static_cast<std::size_t>(length) + 1, 0xAB);
        EXPECT_EQ(device_.LoadFromCache(bytes.data(), length), 0);
        EXPECT_EQ(device_.LoadFromCache(std::string(bytes.begin(), bytes.begin() + length)), 0);
    }
    // A null pointer is refused even with a length of one record.
    EXPECT_EQ(device_.LoadFromCache(nullptr, 3601), 0);
    EXPECT_TRUE(host_.observer->Calls().empty());
    EXPECT_FALSE(device_.dataReady_);
    // A byte of the record is still 0, so a refused load wrote nothing.
    EXPECT_EQ(vardex::RecordBytes(device_.RecordForTests())[100], 0);
    EXPECT_TRUE(QueryAnswers(device_, "数据未就绪"));
}

TEST_F(queries_and_control, cache_load_publishes_the_record_with_a_fresh_stamp) {
    std::vector<unsigned char> cached(vardex::kRecordSize);
    // i*7 truncated to a byte makes neighbouring positions differ, so a shifted copy would show.
    for (std::size_t i = 0; i < cached.size(); ++i) cached[i] = static_cast<unsigned char>(i * 7);
    CoutCapture quiet;
    EXPECT_EQ(device_.LoadFromCache(std::string(cached.begin(), cached.end())), 1);

    const auto published = host_.observer->CallsOf<SendSP>();
    ASSERT_EQ(published.size(), 1u);
    // The published record is the cached one with its stamp region replaced by the stamp of
    // lastUpdate_, the load time.
    const ttime stamp = get_ttime(device_.lastUpdate_);
    std::vector<unsigned char> expected = cached;
    std::memcpy(expected.data() + vardex::kStampOffset, stamp.data(), stamp.size());
    // Published once under 5156 with the stamped record, and saved to history once with the same
    // bytes.
    EXPECT_EQ(published[0], (SendSP{5156, expected, false}));
    EXPECT_EQ(host_.observer->CallsOf<SaveDeviceHistory>(),
              std::vector<SaveDeviceHistory>{{expected}});
    EXPECT_TRUE(device_.dataReady_);
    EXPECT_TRUE(QueryAnswers(device_, "不支持变量"));
}

TEST_F(queries_and_control, payload_commands_accept_json_objects_only) {
    const struct {
        int code;
        const char* payload;
        int result;
    } cases[] = {
        {310, "{}", 42},
        {310, "abc", -1},
        {310, "[1]", -1},
        {310, "\"text\"", -1},
        {310, "7", -1},
        {310, "null", 42},
        {310, "/* operator */ {\"signal_id\": \"\"}", 42},
        {310, "{\"signal_id\": {\"nested\": [1]}}", 42},
        {320, "{\"signal_id\": \"AI0001\"}", 42},
        {320, "{", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " " << c.payload);
        host_.observer->Clear();
        EXPECT_EQ(Control(c.code, c.payload), c.result);
        const auto calls = host_.observer->CallsOf<DeviceIoControl>();
        // A refused payload is not forwarded and outReturned_ keeps its marker.
        if (c.result == -1) {
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(outReturned_, 99);
        } else {
            const std::string payload = c.payload;
            // An accepted payload reaches the host unchanged, with the output length 4 and
            // outReturned still 99, since these codes write nothing.
            EXPECT_EQ(calls,
                      (std::vector<DeviceIoControl>{
                          {c.code, std::vector<unsigned char>(payload.begin(), payload.end()),
                           static_cast<int>(payload.size()), true, 4, 99}}));
        }
        EXPECT_EQ(out_, std::vector<unsigned char>(8, 0x55)) << "the output buffer is not written";
    }
}

// The JSON reader throws, instead of failing, on nesting deeper than 1000
// levels; such a payload is refused like any other it cannot read.
TEST_F(queries_and_control, payload_nested_deeper_than_the_reader_reads_is_refused) {
    std::string deepObject;
    for (int i = 0; i < 2000; ++i) deepObject += "{\"a\":";
    deepObject += "1" + std::string(2000, '}');
    // An unclosed 1001-deep array, 2000 nested objects and 100000 open brackets: each makes the
    // reader throw, and the call must turn that into a refusal.
    const std::string payloads[] = {std::string(1001, '['), deepObject, std::string(100000, '[')};
    for (const int code : {310, 320}) {
        for (const std::string& payload : payloads) {
            SCOPED_TRACE(testing::Message() << code << ", " << payload.size() << " bytes");
            host_.observer->Clear();
            device_.pollBusy_ = 0;
            int result = 0;
            EXPECT_NO_THROW(result = Control(code, payload));
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(host_.observer->CallsOf<DeviceIoControl>().empty());
            EXPECT_EQ(outReturned_, 99);
            // Code 320 still sets busy to 320 even though its payload is refused.
            EXPECT_EQ(device_.pollBusy_, code == 320 ? 320 : 0);
        }
    }
}

TEST_F(queries_and_control, hold_command_sets_busy_even_when_refused) {
    EXPECT_EQ(Control(320, "not json"), -1);
    EXPECT_EQ(device_.pollBusy_, 320);
    // The control state keeps -1, the value other codes report.
    EXPECT_EQ(device_.controlState_, -1);
}

TEST_F(queries_and_control, other_codes_report_the_control_state_when_there_is_room) {
    // With four bytes of room the control state is written as an int32 and outReturned_ set to 4
    // before the call goes to the host, which sees the 4.
    EXPECT_EQ(Control(7, "", 4), 42);
    std::int32_t reported = 0;
    std::memcpy(&reported, out_.data(), sizeof reported);
    EXPECT_EQ(reported, -1);
    EXPECT_EQ(outReturned_, 4);
    EXPECT_EQ(host_.observer->CallsOf<DeviceIoControl>().at(0).outReturned, 4);

    host_.observer->Clear();
    // Three bytes are too few: nothing is written and outReturned_ is set to 0.
    EXPECT_EQ(Control(7, "", 3), 42);
    EXPECT_EQ(out_, std::vector<unsigned char>(8, 0x55));
    EXPECT_EQ(outReturned_, 0);
    EXPECT_EQ(host_.observer->CallsOf<DeviceIoControl>().at(0).outReturned, 0);
}

// The device reads the payload of 310 and 320 and writes four bytes for the
// other codes; a buffer is refused only where the device itself would
// read or write through it, and everything else goes to the host base.
TEST_F(queries_and_control, buffers_are_refused_only_where_the_device_would_use_them) {
    unsigned char out[4] = {1, 2, 3, 4};
    const char payload[] = "{}";
    const struct {
        const char* name;
        int code;
        const void* in;
        int inLength;
        void* out;
        int outLength;
        bool refused;
        // 99 where the device left the marker alone; 0 where it found no room for its four bytes.
        int returnedAfter;  // outReturned as the host base gets it
    } cases[] = {
        {"310: null input with length", 310, nullptr, 2, out, 4, true, 99},
        {"320: negative input length", 320, payload, -1, out, 4, true, 99},
        {"7: null output with room", 7, payload, 2, nullptr, 4, true, 99},
        {"310: null output with room (not written)", 310, payload, 2, nullptr, 4, false, 99},
        {"7: negative output length (no room)", 7, payload, 2, out, -4, false, 0},
        {"7: null input with length (not read)", 7, nullptr, 2, out, 3, false, 0},
        {"7: negative input length (not read)", 7, payload, -1, out, 2, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_.observer->Clear();
        device_.pollBusy_ = 0;
        int returned = 99;
        const int result =
            device_.DeviceIoControl(c.code, c.in, c.inLength, c.out, c.outLength, returned);
        EXPECT_EQ(result, c.refused ? -1 : 42);
        EXPECT_EQ(returned, c.returnedAfter);
        EXPECT_EQ(host_.observer->Calls().size(), c.refused ? 0u : 1u);
        EXPECT_EQ(device_.pollBusy_, 0) << "a refused hold command holds nothing";
        // out[0] stays 1: neither the device nor the host wrote the buffer in any case.
        EXPECT_EQ(out[0], 1) << "the output buffer is not written";
    }
    // An empty payload without a buffer is no JSON object: refused too.
    int returned = 0;
    // Null with length 0 reads as an empty payload, which is no JSON object.
    EXPECT_EQ(device_.DeviceIoControl(310, nullptr, 0, nullptr, 0, returned), -1);
}

TEST_F(queries_and_control, hold_command_keeps_polling_off_until_the_last_round_is_61_seconds_old) {
    vardex::peer::ModbusPeer peer;
    device_.peerAddress_ = peer.Address();
    device_.peerPort_ = peer.Port();
    const std::vector<unsigned char> record(vardex::kRecordSize, 0x11);
    {
        CoutCapture quiet;
        // The loaded record counts as the last completed round and starts its age at 0.
        ASSERT_EQ(device_.LoadFromCache(record.data(), static_cast<int>(record.size())), 1);
    }
    clock_->Advance(30);
    host_.observer->Clear();

    // The refused hold still sets busy 320 at 30 s.
    EXPECT_EQ(Control(320, "{"), -1);
    EXPECT_EQ(device_.RefreshStatus(), 0);
    EXPECT_EQ(peer.Connections(), 0);
    EXPECT_EQ(device_.pollBusy_, 320);

    clock_->Advance(30);
    EXPECT_EQ(device_.RefreshStatus(), 0);
    // At 60 s the call is still held off.
    EXPECT_EQ(peer.Connections(), 0) << "60 s: still held";

    clock_->Advance(1);
    CoutCapture quiet;
    EXPECT_EQ(device_.RefreshStatus(), 0);
    // At 61 s the round runs, publishes once and clears busy.
    EXPECT_EQ(peer.Connections(), 1) << "61 s: polled";
    EXPECT_EQ(host_.observer->CallsOf<SendSP>().size(), 1u);
    EXPECT_EQ(device_.pollBusy_, 0);
}

}  // namespace
