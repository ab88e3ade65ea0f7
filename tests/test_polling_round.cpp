// The polling round against a real Modbus TCP peer on the loopback: what goes
// out on the wire, what lands in the record, the failure paths, the busy rule
// and overlapping calls.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>
#include <modbus.h>

#include "device/record_registers.h"
#include "device/register_map.h"
#include "host/ttime.h"
#include "record_device/record_bytes.h"
#include "tests/support/cout_capture.h"
#include "tests/support/descriptor_hold.h"
#include "tests/support/device_probe.h"
#include "tests/support/json_text.h"
#include "tests/support/manual_clock.h"
#include "tests/support/modbus_call_counter.h"
#include "tools/peer/modbus_peer.h"

namespace {

using vardex::kFirstRegister;
using vardex::kLastRegister;
using vardex::kReadRequests;
using vardex::kRegisterCount;
using vardex::peer::Fault;
using vardex::peer::ModbusPeer;
using vardex::peer::PeerRequest;
using vardex::testing::ClearModbusReleaseCalls;
using vardex::testing::DescriptorsHeldToSelectLimit;
using vardex::testing::DeviceProbe;
using vardex::testing::ManualClock;
using vardex::testing::ModbusReleaseCalls;

// The device with its alarm table replaced by a recorder of the state that
// round completion finds: the host's own services are not what these
// tests are about.
class RoundProbe : public DeviceProbe {
public:
    // Hands the device the manual clock, so each test can move steady time with Advance and wall
    // time with Step, and ages counted from the last completed round follow only what the test
    // does.
    RoundProbe() { SetClock(clock); }

    // A snapshot taken at the moment of completion: what the released contexts, the busy flag and
    // the record looked like when RunCheckThreshold ran.
    struct Completion {
        // True only when the release calls so far are exactly "close" then "free", so a context
        // released twice, or not at all, shows as false.
        bool contextReleased;
        // Read through pollBusy_.load() at completion, so the test can tell whether the flag was
        // cleared before or after the record was handed on.
        std::int32_t pollBusy;
        std::vector<std::string> releaseCalls;  // modbus_close / modbus_free so far
        std::vector<unsigned char> record;
    };

    // Runs for every completion, including the one a successful LoadFromCache causes, which is why
    // several tests count a cache load as one entry in completions.
    void RunCheckThreshold() override {
        // The bytes of the record as CurrentCompletion hands it over; sizeof vardex306m_3_Data_t
        // bytes are copied from here, so later rounds cannot change a stored snapshot.
        const unsigned char* bytes = vardex::RecordBytes(CurrentCompletion().record);
        const std::vector<std::string> released = ModbusReleaseCalls();
        completions.push_back(
            {released == std::vector<std::string>{"close", "free"}, pollBusy_.load(), released,
             std::vector<unsigned char>(bytes, bytes + sizeof(vardex306m_3_Data_t))});
        // The snapshot is pushed before the throw, so a failing completion still appears in
        // completions; the last test relies on this when it counts two after one failing and one
        // passing completion.
        if (failCompletion) throw std::runtime_error("the host failed");
    }

    // Shared with the device through SetClock in the constructor, so advancing it here moves the
    // device's clock too.
    const std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::vector<Completion> completions;
    // Set by a test to make the next completion throw after it has been recorded.
    bool failCompletion = false;
};

// Points the device at the peer without calling Init, so no device number is set; the log prefix
// then reads "before Init", as one failure test expects.
void Aim(RoundProbe& device, const ModbusPeer& peer) {
    device.peerAddress_ = peer.Address();
    device.peerPort_ = peer.Port();
}

// A register image whose values differ in high and low byte and from one
// seed to another.
std::vector<std::uint16_t> Image(std::uint16_t seed) {
    // One value per register from kFirstRegister on; the multiply by 37 spreads values across both
    // bytes, and the cast keeps the low 16 bits. For register 1682 with seed 0x1111: 1682*37 =
    // 62234, plus 4369 gives 66603, which wraps to 1067.
    std::vector<std::uint16_t> image(kRegisterCount);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint16_t>((kFirstRegister + i) * 37u + seed);
    return image;
}

std::uint16_t ImageValue(const std::vector<std::uint16_t>& image, std::uint16_t reg) {
    // The register must lie in the image's range; nothing here checks it.
    return image[reg - kFirstRegister];
}

// Every register of a record, as the record holds it.
std::vector<std::uint16_t> RegistersOf(const unsigned char* record) {
    // Reads each register back as little-endian from its record offset, so comparing the result
    // with an Image checks both where each value lands and its byte order.
    std::vector<std::uint16_t> registers(kRegisterCount);
    for (std::size_t i = 0; i < registers.size(); ++i)
        registers[i] = vardex::LoadLE16(
            record + vardex::RecordOffset(static_cast<std::uint16_t>(kFirstRegister + i)));
    return registers;
}

// Keeps only the requests the peer logged on one connection; the tests number connections from 1
// in the order the peer accepted them, one per round.
std::vector<PeerRequest> RequestsOn(const ModbusPeer& peer, int connection) {
    std::vector<PeerRequest> on;
    for (const PeerRequest& r : peer.Requests())
        if (r.connection == connection) on.push_back(r);
    return on;
}

// The first n requests of the request list, each as the peer saw it.
void ExpectRequestList(const std::vector<PeerRequest>& seen, std::uint8_t unit, std::size_t n) {
    // ASSERT_EQ in a void helper returns only from the helper, so a wrong count stops the
    // per-request checks but not the calling test.
    ASSERT_EQ(seen.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1));
        // order counts from 1 within the connection, so the i-th request must be the i-th sent.
        EXPECT_EQ(seen[i].order, static_cast<int>(i + 1));
        EXPECT_EQ(seen[i].unit, unit);
        // Modbus function 3 reads holding registers; every request of the round must use it.
        EXPECT_EQ(seen[i].function, 3);
        EXPECT_EQ(seen[i].start, kReadRequests[i].start);
        EXPECT_EQ(seen[i].count, kReadRequests[i].count);
    }
}

// The number the next descriptor opened would get.
int NextDescriptorNumber() {
    // POSIX open returns the lowest free descriptor number, so opening and closing one shows the
    // number the next socket would get; -1 if the open fails.
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd;
}

// A round that ends before its first request leaves the device idle,
// whether or not the busy flag was set before it.
void ExpectRoundsEndIdleWhateverWasBusy(RoundProbe& device) {
    // Busy must not hold off these rounds either way: neither case has a completed round to age,
    // so both calls try to connect and must end with pollBusy_ at 0.
    for (const std::int32_t busy : {0, 1}) {
        SCOPED_TRACE("pollBusy_ before: " + std::to_string(busy));
        device.pollBusy_ = busy;
        EXPECT_EQ(device.RefreshStatus(), 0);
        EXPECT_EQ(device.pollBusy_, 0);
    }
}

class polling_round : public ::testing::Test {
protected:
    // Each test gets a fresh peer and device; clearing the release log makes ModbusReleaseCalls
    // count only this test's close and free calls.
    void SetUp() override {
        Aim(device, peer);
        ClearModbusReleaseCalls();
    }

    ModbusPeer peer;
    RoundProbe device;
};

TEST_F(polling_round, sends_the_59_requests_in_order_on_a_new_connection_per_round) {
    // The lowest and highest unit numbers a round is checked with; the peer logs the unit of each
    // request.
    const std::uint8_t units[] = {1, 247};
    int connection = 0;
    for (const std::uint8_t unit : units) {
        SCOPED_TRACE("unit id " + std::to_string(unit));
        device.unitId_ = unit;
        EXPECT_EQ(device.RefreshStatus(), 0);
        // Each round opens its own connection, so after n rounds the peer has counted n
        // connections and this round's requests are all on number n.
        ++connection;
        EXPECT_EQ(peer.Connections(), connection);
        ExpectRequestList(RequestsOn(peer, connection), unit, kReadRequests.size());
    }
    // One completion per whole round.
    EXPECT_EQ(device.completions.size(), 2u);
}

TEST_F(polling_round, stores_every_register_and_completes_after_closing_the_connection) {
    // The cache load below is itself a completion, so the round's snapshot is the second one, at
    // index 1.
    const std::vector<std::uint16_t> image = Image(0x1111);
    peer.SetRegisters(kFirstRegister, image);
    // The header and the stamp are not the round's: it must leave them alone.
    std::vector<unsigned char> cached(vardex::kRecordSize, 0);
    // A header value set only by the cache, so finding it again after the round shows the round
    // left the header alone.
    vardex::StoreLE32(cached.data() + vardex::kHeaderOffset, 5156);
    std::memset(cached.data() + vardex::kStampOffset, 0xab, vardex::kStampSize);
    // A 0xab stamp that the completion stamp must overwrite in full.
    ASSERT_EQ(device.LoadFromCache(cached.data(), static_cast<int>(cached.size())), 1);

    EXPECT_EQ(device.RefreshStatus(), 0);

    ASSERT_EQ(device.completions.size(), 2u);
    const RoundProbe::Completion& done = device.completions[1];
    EXPECT_TRUE(done.contextReleased);
    EXPECT_EQ(done.releaseCalls, (std::vector<std::string>{"close", "free"}));
    // Busy is already 0 when the completion runs, not only after it returns.
    EXPECT_EQ(done.pollBusy, 0) << "the round's part ends when its record goes to completion";
    EXPECT_EQ(RegistersOf(done.record.data()), image)
        << "the whole round is in the record it completes";
    EXPECT_EQ(vardex::LoadLE32(done.record.data() + vardex::kHeaderOffset), 5156u);
    // The clock never moves in this test, so LocalTime here is also the time of completion; the
    // stamp fills the record from kStampOffset to its end.
    const ttime stamp = get_ttime(device.clock->LocalTime());
    EXPECT_EQ(
        std::vector<unsigned char>(done.record.begin() + vardex::kStampOffset, done.record.end()),
        std::vector<unsigned char>(stamp.begin(), stamp.end()))
        << "the stamp is completion's, never the round's";

    // After completion the held record equals the snapshot byte for byte.
    EXPECT_EQ(device.pollBusy_, 0);
    EXPECT_EQ(RegistersOf(vardex::RecordBytes(device.RecordForTests())), image);
    EXPECT_EQ(std::memcmp(vardex::RecordBytes(device.RecordForTests()), done.record.data(),
                          done.record.size()),
              0);
}

TEST_F(polling_round, decodes_big_endian_answers_into_little_endian_members) {
    const struct {
        const char* name;
        std::uint16_t reg;
        std::vector<std::uint16_t> values;
        std::size_t offset;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"first register of the first request", 1682, {258}, 4, {0x02, 0x01}},
        {"one-register member of air conditioner 1", 2693, {0xa1b2}, 2026, {0xb2, 0xa1}},
        {"one-register member of air conditioner 4", 3474, {0xc3d4}, 3588, {0xd4, 0xc3}},
        {"32-bit member, lower register low, no word swap",
         2887,
         {1, 2},
         2414,
         {0x01, 0x00, 0x02, 0x00}},
        {"last request of the round", 3475, {0x0304, 0x0506}, 3590, {0x04, 0x03, 0x06, 0x05}},
    };
    // Only these registers are set; the rest keep whatever the peer holds by default.
    for (const auto& c : cases) peer.SetRegisters(c.reg, c.values);

    device.RefreshStatus();

    ASSERT_EQ(device.completions.size(), 1u);
    // A copy of the held record, so the pointer taken below stays valid however the device
    // changes.
    const vardex306m_3_Data_t held = device.RecordForTests();
    const unsigned char* record = vardex::RecordBytes(held);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::vector<unsigned char>(record + c.offset, record + c.offset + c.bytes.size()),
                  c.bytes);
    }
    EXPECT_EQ(vardex::LoadLE32(record + 2414), 1u + (2u << 16));
}

// A failed request ends the round: the members before it carry this round's
// values, the failed one and all later ones what the record held before the
// round, nothing is completed, and the next round starts again at request 1.
TEST(polling_round_failure, keeps_earlier_members_and_stops_at_the_failed_request) {
    const struct {
        const char* name;
        Fault::Kind kind;
        int request;
    } cases[] = {
        {"exception at request 30", Fault::Kind::Exception, 30},
        {"connection closed at request 30", Fault::Kind::Close, 30},
        {"malformed answer to request 30", Fault::Kind::Malformed, 30},
        {"no answer to request 30", Fault::Kind::Stall, 30},
        {"exception at request 1", Fault::Kind::Exception, 1},
        {"exception at request 59", Fault::Kind::Exception, 59},
    };
    // Three seeds make every register's source identifiable: a value from this round, from the
    // cache, or from the round before.
    const std::vector<std::uint16_t> previousRound = Image(0x1111);
    const std::vector<std::uint16_t> cached = Image(0x3333);
    const std::vector<std::uint16_t> thisRound = Image(0x5555);
    // Each case gets a fresh peer and device, so no fault or connection count carries over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModbusPeer peer;
        RoundProbe device;
        Aim(device, peer);
        peer.SetRegisters(kFirstRegister, previousRound);
        // A whole first round on connection 1, so the record and the completion time come from a
        // real round before the cache replaces them.
        device.RefreshStatus();
        ASSERT_EQ(device.completions.size(), 1u);
        // A cache load replaced the record since.
        vardex306m_3_Data_t cachedRecord{};
        // The expected values after failure come from this cached record, not from the earlier
        // round, which shows the failure does not restore that round's values.
        vardex::StoreRegisters(cachedRecord, kFirstRegister, cached.data(), cached.size());
        ASSERT_EQ(device.LoadFromCache(vardex::RecordBytes(cachedRecord),
                                       static_cast<int>(sizeof cachedRecord)),
                  1);
        ASSERT_EQ(device.completions.size(), 2u);

        peer.SetRegisters(kFirstRegister, thisRound);
        // The fault hits the given request of this round, the one the peer sees on its second
        // connection; the 2 ties the fault to that connection, so the round on connection 3 later
        // meets no fault.
        peer.AddFault({c.kind, c.request, 2});
        EXPECT_EQ(device.RefreshStatus(), 0);

        EXPECT_EQ(device.completions.size(), 2u) << "a failed round is not completed";
        EXPECT_EQ(device.pollBusy_, 0);
        // The peer saw requests 1 up to and including the failed one, and nothing after.
        ExpectRequestList(RequestsOn(peer, 2), 1, static_cast<std::size_t>(c.request));
        // Registers below the failed request's start register carry this round's values; from it
        // on they keep the cached ones.
        const std::uint16_t failed = kReadRequests[static_cast<std::size_t>(c.request - 1)].start;
        const std::vector<std::uint16_t> record =
            RegistersOf(vardex::RecordBytes(device.RecordForTests()));
        for (std::uint16_t reg = kFirstRegister; reg <= kLastRegister; ++reg) {
            const std::uint16_t expected = ImageValue(reg < failed ? thisRound : cached, reg);
            if (record[reg - kFirstRegister] != expected) {
                ADD_FAILURE() << "register " << reg << " holds " << record[reg - kFirstRegister]
                              << ", expected " << expected
                              << (reg < failed ? " (this round)" : " (before the round)");
                // Stops at the first wrong register, so one case reports one failure rather than
                // one per register.
                break;
            }
        }

        // The next call starts over at request 1 on a new connection, completes, and replaces
        // every register with this round's values.
        EXPECT_EQ(device.RefreshStatus(), 0);
        ExpectRequestList(RequestsOn(peer, 3), 1, kReadRequests.size());
        EXPECT_EQ(device.completions.size(), 3u);
        EXPECT_EQ(RegistersOf(vardex::RecordBytes(device.RecordForTests())), thisRound);
    }
}

// A failed round writes one line naming the step it stopped at and the
// library's reason, after the prefix that names the device by the number
// and peer Init handed it; a completed round writes none of its own.
TEST(polling_round_failure, says_in_one_line_where_the_round_stopped_and_why) {
    const struct {
        const char* name;
        std::optional<Fault> fault;
        bool refuse;
        std::string step;
        // The test passes this to modbus_strerror to build the expected reason text.
        int error;  // errno whose text libmodbus gives as the reason
    } cases[] = {
        {"refused connection", std::nullopt, true, "connect to 127.0.0.1:", ECONNREFUSED},
        {"exception at request 5", Fault{Fault::Kind::Exception, 5}, false,
         "request 5 of 59 (register 1909, count 125)", EMBXILADD},
        {"malformed answer to request 30", Fault{Fault::Kind::Malformed, 30}, false,
         "request 30 of 59 (register 3010, count 1)", EMBBADDATA},
        {"no answer to request 59", Fault{Fault::Kind::Stall, 59}, false,
         "request 59 of 59 (register 3475, count 2)", ETIMEDOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModbusPeer peer;
        RoundProbe device;
        const std::string port = std::to_string(peer.Port());
        // Init gives the device number 7 and its peer from the JSON; the log prefix takes both
        // from here.
        device.Init({}, 7,
                    vardex::testing::ParseJson(R"({"peer": {"address": ")" + peer.Address() +
                                               R"(", "port": )" + port + "}}"));
        if (c.fault) peer.AddFault(*c.fault);
        peer.SetRefusing(c.refuse);
        // Catches what the round writes to standard output, so its lines can be counted.
        vardex::testing::CoutCapture log;
        device.RefreshStatus();
        const std::vector<std::string> lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u) << log.Text();
        std::string step = c.step;
        // For a refused connection the step names the address and the port it could not reach.
        if (c.refuse) step += port;
        EXPECT_EQ(lines[0], "device 7 (127.0.0.1:" + port + "): round failed: " + step + ": " +
                                modbus_strerror(c.error));
        EXPECT_TRUE(device.completions.empty());
    }

    // With Aim instead of Init there is no device number, and the only line written is the "rvSize
    // is 0" line under the "before Init" prefix, which is not the round's own.
    ModbusPeer peer;
    RoundProbe device;
    Aim(device, peer);
    vardex::testing::CoutCapture log;
    device.RefreshStatus();
    EXPECT_EQ(log.Text(), "device (before Init): rvSize is 0\n")
        << "a whole round says nothing of its own";
    EXPECT_EQ(device.completions.size(), 1u);
}

// While the peer refuses, each round ends before any request, leaves the record zero and completes
// nothing; once it accepts again, the next call runs a whole round.
TEST_F(polling_round, a_refused_connection_ends_the_round_idle_until_the_peer_is_back) {
    peer.SetRefusing(true);
    ExpectRoundsEndIdleWhateverWasBusy(device);
    EXPECT_TRUE(device.completions.empty());
    EXPECT_EQ(RegistersOf(vardex::RecordBytes(device.RecordForTests())),
              std::vector<std::uint16_t>(kRegisterCount, 0));
    EXPECT_EQ(peer.Connections(), 0);

    peer.SetRefusing(false);
    device.RefreshStatus();
    EXPECT_EQ(device.completions.size(), 1u);
}

// With no address, each call returns 0 without connecting and leaves pollBusy_ as it found it,
// whether 0, 1 or the hold value 320.
TEST_F(polling_round, an_empty_peer_address_turns_every_call_away) {
    device.peerAddress_.clear();
    const std::int32_t busyValues[] = {0, 1, 320};
    for (const std::int32_t busy : busyValues) {
        SCOPED_TRACE("pollBusy_: " + std::to_string(busy));
        device.pollBusy_ = busy;
        EXPECT_EQ(device.RefreshStatus(), 0);
        EXPECT_EQ(device.pollBusy_, busy);
    }
    EXPECT_EQ(peer.Connections(), 0);
    EXPECT_TRUE(device.completions.empty());
}

// The busy flag holds polling off until the last completed round is 61 whole
// seconds old on the steady clock; with no completed round it holds nothing
// off. A step of the wall clock, either way, by a second or an hour, moves
// neither boundary.
TEST(polling_round_busy, holds_polling_off_until_the_last_round_is_61_seconds_old) {
    struct Case {
        std::string name;
        std::int32_t busy;
        std::optional<long> age;  // seconds since the last completed round; none: no round yet
        long step;  // of the wall clock since then
        bool polls;
        std::int32_t busyAfter;
    };
    std::vector<Case> cases = {
        {"busy, last round 60 s ago", 1, 60, 0, false, 1},
        {"busy, last round 61 s ago", 1, 61, 0, true, 0},
        {"busy set by a control command, 60 s ago", 320, 60, 0, false, 320},
        {"busy set by a control command, 61 s ago", 320, 61, 0, true, 0},
        {"busy, last round just now", 1, 0, 0, false, 1},
        {"busy, no round completed yet", 1, std::nullopt, 0, true, 0},
        {"idle, last round just now", 0, 0, 0, true, 0},
    };
    // The wall-clock steps of an hour and of a second, either way, added at both boundaries and at
    // age 0, must give the same result as no step.
    for (const long step : {-3600L, -1L, 1L, 3600L}) {
        const std::string stepped = ", wall clock stepped by " + std::to_string(step) + " s";
        cases.push_back({"busy, 60 s ago" + stepped, 1, 60, step, false, 1});
        cases.push_back({"busy, 61 s ago" + stepped, 1, 61, step, true, 0});
        cases.push_back({"busy, just now" + stepped, 320, 0, step, false, 320});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModbusPeer peer;
        RoundProbe device;
        Aim(device, peer);
        if (c.age) {
            const std::vector<unsigned char> cached(vardex::kRecordSize, 0x11);
            ASSERT_EQ(device.LoadFromCache(cached.data(), static_cast<int>(cached.size())), 1);
            device.clock->Advance(*c.age);
        }
        device.clock->Step(c.step);
        // Set after the cache load, since a load that completes could otherwise change it.
        device.pollBusy_ = c.busy;

        EXPECT_EQ(device.RefreshStatus(), 0);

        EXPECT_EQ(peer.Connections(), c.polls ? 1 : 0);
        // One completion from the cache load when there is an age, plus one from the round when it
        // polls.
        EXPECT_EQ(device.completions.size(), (c.age ? 1u : 0u) + (c.polls ? 1u : 0u));
        EXPECT_EQ(device.pollBusy_, c.busyAfter);
    }
}

TEST_F(polling_round, a_call_during_a_round_returns_at_once_and_leaves_the_round_alone) {
    constexpr int kStalled = 30;
    peer.SetRegisters(kFirstRegister, Image(0x4444));
    peer.AddFault({Fault::Kind::Stall, kStalled, 1});
    // Busy is set so the test can show the call still polls when no round has completed yet.
    device.pollBusy_ = 1;  // with no completed round, busy alone does not hold polling off

    std::atomic<bool> firstDone{false};
    std::thread first([&] {
        device.RefreshStatus();
        firstDone = true;
    });
    // The first round has stored 29 answers and waits for the 30th.
    ASSERT_TRUE(peer.WaitForRequests(kStalled, std::chrono::seconds(10)));
    ASSERT_EQ(peer.Requests().size(), static_cast<std::size_t>(kStalled));

    const int second = device.RefreshStatus();
    // Read as soon as the second call returns; if that call had waited for the first round,
    // firstDone would already be true.
    const bool returnedFirst = !firstDone;
    std::vector<std::uint16_t> midRound;
    midRound = RegistersOf(vardex::RecordBytes(device.RecordForTests()));
    first.join();

    EXPECT_EQ(second, 0);
    EXPECT_TRUE(returnedFirst) << "the second call waited for the first round";
    // The 29 answers already taken do not show in the held record while the round runs; the
    // message describes the failing case.
    EXPECT_EQ(midRound, std::vector<std::uint16_t>(kRegisterCount, 0))
        << "a round in progress shows in the record";
    // The second call opened no connection and sent no request of its own.
    EXPECT_EQ(peer.Connections(), 1);
    EXPECT_EQ(peer.Requests().size(), static_cast<std::size_t>(kStalled));
    EXPECT_EQ(ModbusReleaseCalls(), (std::vector<std::string>{"close", "free"}))
        << "the first round's context is released once, by that round";
    // The stalled first round ends failed, leaving busy 0 and no completion; the next call then
    // runs a round on a new connection.
    EXPECT_EQ(device.pollBusy_, 0);
    EXPECT_TRUE(device.completions.empty());

    device.RefreshStatus();
    EXPECT_EQ(device.completions.size(), 1u) << "the next call runs a round";
}

TEST_F(polling_round, a_hold_command_during_a_round_outlasts_the_round) {
    constexpr int kSlow = 30;
    Fault slow{Fault::Kind::Slow, kSlow, 1};
    // The peer sends each byte of the answer to request 30 after 20 ms, which keeps the round
    // running long enough for the command below to arrive during it.
    slow.byteDelay = std::chrono::milliseconds(20);
    peer.AddFault(slow);

    std::atomic<bool> roundDone{false};
    std::thread round([&] {
        device.RefreshStatus();
        roundDone = true;
    });
    // The peer is answering request 30 one byte at a time.
    ASSERT_TRUE(peer.WaitForRequests(kSlow, std::chrono::seconds(10)));
    int returned = 0;
    const std::string payload = "{}";
    // Code 320 with an empty object; no output buffer is given.
    device.DeviceIoControl(320, payload.data(), static_cast<int>(payload.size()), nullptr, 0,
                           returned);
    const bool duringRound = !roundDone;
    round.join();

    ASSERT_TRUE(duringRound) << "the command came after the round";
    EXPECT_EQ(device.completions.size(), 1u);
    // The hold set during the round survives that round's completion.
    EXPECT_EQ(device.pollBusy_, 320) << "the round's end dropped the hold";
    device.RefreshStatus();
    // The just-completed round is 0 s old on the steady clock and busy is 320, so this call is
    // held off and no second connection is made.
    EXPECT_EQ(peer.Connections(), 1) << "polling is held off after the round";
}

// The Modbus library waits with select(), which cannot take a descriptor
// numbered FD_SETSIZE or more: a round must not hand it one.
TEST_F(polling_round,
       a_socket_number_select_cannot_wait_on_fails_the_round_like_a_refused_connection) {
    peer.SetRegisters(kFirstRegister, Image(0x6666));
    // Holds descriptors until the next number would reach FD_SETSIZE; Hold returns a reason when
    // it cannot, and the test is skipped.
    DescriptorsHeldToSelectLimit descriptors;
    const std::string unavailable = descriptors.Hold();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    ASSERT_GE(NextDescriptorNumber(), FD_SETSIZE);

    ExpectRoundsEndIdleWhateverWasBusy(device);
    // Both rounds of the helper created a context and released it, close then free, even though
    // neither connected.
    EXPECT_EQ(ModbusReleaseCalls(), (std::vector<std::string>{"close", "free", "close", "free"}))
        << "each context is freed";
    EXPECT_TRUE(device.completions.empty()) << "nothing is published";
    EXPECT_EQ(RegistersOf(vardex::RecordBytes(device.RecordForTests())),
              std::vector<std::uint16_t>(kRegisterCount, 0));
    // The peer saw no connection and no request: the round stopped before connecting.
    EXPECT_EQ(peer.Connections(), 0);
    EXPECT_TRUE(peer.Requests().empty());

    // Frees the low numbers again, so the next socket is one select can wait on and the round
    // completes.
    descriptors.Release();
    ASSERT_LT(NextDescriptorNumber(), FD_SETSIZE);
    device.RefreshStatus();
    ASSERT_EQ(device.completions.size(), 1u);
    EXPECT_EQ(RegistersOf(device.completions[0].record.data()), Image(0x6666));
    EXPECT_EQ(device.pollBusy_, 0);
}

TEST_F(polling_round, an_exception_from_completion_reaches_the_caller_and_leaves_polling_busy) {
    const std::vector<std::uint16_t> image = Image(0x2222);
    peer.SetRegisters(kFirstRegister, image);
    device.failCompletion = true;

    // The exception from the completion passes through RefreshStatus to the caller.
    EXPECT_THROW(device.RefreshStatus(), std::runtime_error);

    // Busy stays set because the throw skipped clearing it, while the record already holds the
    // whole round.
    EXPECT_EQ(device.pollBusy_, 1);
    EXPECT_EQ(RegistersOf(vardex::RecordBytes(device.RecordForTests())), image);
    EXPECT_TRUE(device.StateLockFreeForTests()) << "the device's lock is released";

    device.failCompletion = false;
    // The failed completion still set the completion time, so this call sees a round 0 s old with
    // busy set and is held off.
    device.RefreshStatus();
    EXPECT_EQ(peer.Connections(), 1) << "completion set lastUpdate_ just now: held off";

    // At 61 s the hold ends: the call polls, completes and clears busy.
    device.clock->Advance(61);
    device.RefreshStatus();
    EXPECT_EQ(peer.Connections(), 2);
    EXPECT_EQ(device.completions.size(), 2u);
    EXPECT_EQ(device.pollBusy_, 0);
}

}  // namespace
