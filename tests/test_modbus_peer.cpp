// The test peer itself, checked with a plain libmodbus client: what the other
// suites learn from it must be true.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <modbus.h>

#include "device/modbus_context.h"
#include "tests/support/descriptor_hold.h"
#include "tests/support/throws_with_text.h"
#include "tools/peer/modbus_peer.h"

namespace {

using vardex::ModbusContext;
using vardex::peer::Fault;
using vardex::peer::ModbusPeer;
using vardex::testing::ThrowsMentioning;

ModbusContext Connect(const ModbusPeer& peer) {
    ModbusContext ctx(modbus_new_tcp(peer.Address().c_str(), peer.Port()));
    if (!ctx || modbus_connect(ctx.get()) != 0) return nullptr;
    modbus_set_slave(ctx.get(), 1);
    return ctx;
}

TEST(modbus_peer, serves_the_register_image_and_records_requests) {
    ModbusPeer peer;
    ASSERT_NE(peer.Port(), 0);
    peer.SetRegisters(1682, {258, 7});
    peer.SetRegister(3476, 65535);

    auto ctx = Connect(peer);
    ASSERT_NE(ctx, nullptr);
    std::uint16_t values[125] = {};
    ASSERT_EQ(modbus_read_registers(ctx.get(), 1682, 2, values), 2);
    EXPECT_EQ(values[0], 258);
    EXPECT_EQ(values[1], 7);
    ASSERT_EQ(modbus_read_registers(ctx.get(), 3352, 125, values), 125);
    EXPECT_EQ(values[124], 65535);

    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].connection, 1);
    EXPECT_EQ(requests[1].order, 2);
    EXPECT_EQ(requests[1].unit, 1);
    EXPECT_EQ(requests[1].function, 3);
    EXPECT_EQ(requests[1].start, 3352);
    EXPECT_EQ(requests[1].count, 125);
}

TEST(modbus_peer, answers_other_addresses_and_functions_with_exceptions) {
    ModbusPeer peer;
    auto ctx = Connect(peer);
    ASSERT_NE(ctx, nullptr);
    std::uint16_t values[4];
    EXPECT_EQ(modbus_read_registers(ctx.get(), 1681, 2, values), -1);
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(modbus_read_registers(ctx.get(), 3476, 2, values), -1);
    EXPECT_EQ(errno, EMBXILADD);
    std::uint8_t bits[4];
    EXPECT_EQ(modbus_read_bits(ctx.get(), 1682, 1, bits), -1);
    // Still serving after the exceptions.
    EXPECT_EQ(modbus_read_registers(ctx.get(), 1682, 1, values), 1);
}

TEST(modbus_peer, injects_faults_per_connection_and_request) {
    ModbusPeer peer;
    peer.AddFault({Fault::Kind::Exception, 2, 1});
    peer.AddFault({Fault::Kind::Malformed, 1, 2});
    peer.AddFault({Fault::Kind::Close, 2, 2});
    peer.AddFault({Fault::Kind::Stall, 1, 3});
    std::uint16_t values[8];

    auto first = Connect(peer);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(modbus_read_registers(first.get(), 1682, 8, values), 8);
    EXPECT_EQ(modbus_read_registers(first.get(), 1682, 8, values), -1);
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(modbus_read_registers(first.get(), 1682, 8, values), 8);

    auto second = Connect(peer);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(modbus_read_registers(second.get(), 1682, 8, values), -1);
    EXPECT_EQ(errno, EMBBADDATA);

    auto third = Connect(peer);
    ASSERT_NE(third, nullptr);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(modbus_read_registers(third.get(), 1682, 8, values), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(400));
    EXPECT_EQ(peer.Connections(), 3);
}

TEST(modbus_peer, closes_at_the_faulty_request) {
    ModbusPeer peer;
    peer.AddFault({Fault::Kind::Close, 2});
    auto ctx = Connect(peer);
    ASSERT_NE(ctx, nullptr);
    std::uint16_t values[1];
    EXPECT_EQ(modbus_read_registers(ctx.get(), 1682, 1, values), 1);
    EXPECT_EQ(modbus_read_registers(ctx.get(), 1682, 1, values), -1);
}

TEST(modbus_peer, answers_slowly_one_byte_at_a_time) {
    ModbusPeer peer;
    Fault slow{Fault::Kind::Slow, 1};
    slow.byteDelay = std::chrono::milliseconds(20);
    peer.AddFault(slow);
    peer.SetRegister(1682, 4242);
    auto ctx = Connect(peer);
    ASSERT_NE(ctx, nullptr);
    std::uint16_t values[2];
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(modbus_read_registers(ctx.get(), 1682, 2, values), 2);
    EXPECT_EQ(values[0], 4242);
    // 13 bytes, 12 pauses.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(12 * 20));
}

TEST(modbus_peer, refuses_connections_while_refusing) {
    ModbusPeer peer;
    peer.SetRefusing(true);
    EXPECT_EQ(Connect(peer), nullptr);
    peer.SetRefusing(false);
    EXPECT_NE(Connect(peer), nullptr);
}

TEST(modbus_peer, reports_a_taken_port_and_a_foreign_address) {
    ModbusPeer peer;
    EXPECT_TRUE(ThrowsMentioning<std::runtime_error>(
        [&] { ModbusPeer second("127.0.0.1", peer.Port()); }, "taken"))
        << "second peer on a taken port";
    // 192.0.2.1 (TEST-NET-1) is never an address of this machine.
    EXPECT_TRUE(ThrowsMentioning<std::runtime_error>([] { ModbusPeer foreign("192.0.2.1", 0); },
                                                     "not local"))
        << "listened on a foreign address";
}

// libmodbus waits for a request with select(): a client whose descriptor
// number is FD_SETSIZE or more in the peer's process is closed at once,
// and the clients already connected go on being served.
TEST(modbus_peer, turns_away_a_client_select_cannot_wait_on_and_serves_the_others) {
    ModbusPeer peer;
    auto early = Connect(peer);
    ASSERT_NE(early, nullptr);
    std::uint16_t values[1];
    ASSERT_EQ(modbus_read_registers(early.get(), 1682, 1, values), 1);

    vardex::testing::DescriptorsHeldToSelectLimit descriptors;
    const std::string unavailable = descriptors.Hold();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;

    // A plain socket: libmodbus on this side could not take the number either.
    const int late = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(late, FD_SETSIZE);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(peer.Port());
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(connect(late, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << errno;
    pollfd closed{late, POLLIN, 0};
    ASSERT_EQ(poll(&closed, 1, 10000), 1) << "the peer neither closed nor served the connection";
    char byte;
    EXPECT_EQ(recv(late, &byte, 1, 0), 0) << "closed by the peer";
    close(late);
    EXPECT_EQ(peer.TurnedAway(), 1);
    EXPECT_EQ(peer.Connections(), 1);

    EXPECT_EQ(modbus_read_registers(early.get(), 1682, 1, values), 1)
        << "the earlier client is still served";
    descriptors.Release();
    auto after = Connect(peer);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(modbus_read_registers(after.get(), 1682, 1, values), 1);
}

}  // namespace
