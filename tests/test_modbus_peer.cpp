// The test peer itself, checked with a plain libmodbus client: what the other
// suites learn from it must be true.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <modbus.h>

#include "device/modbus_context.h"
#include "tests/support/descriptor_hold.h"
#include "tests/support/throws_with_text.h"
#include "tools/peer/modbus_peer.h"
#include "tools/peer/modbus_peers.h"

namespace {

using vardex::ModbusContext;
using vardex::peer::Fault;
using vardex::peer::ModbusPeer;
using vardex::peer::ModbusPeers;
using vardex::testing::ThrowsMentioning;

// Returns nullptr when the context cannot be made or the connection fails, so each test can assert
// on the result. Otherwise it sets unit 1, which the peer records on every request (checked below
// as `unit`).
ModbusContext Connect(const ModbusPeer& peer) {
    ModbusContext ctx(modbus_new_tcp(peer.Address().c_str(), peer.Port()));
    if (!ctx || modbus_connect(ctx.get()) != 0) return nullptr;
    modbus_set_slave(ctx.get(), 1);
    return ctx;
}

// Register 1682 is given 258 and 1683 is given 7. The second read asks for 125 registers, the most
// that function 3 may ask in one request, starting at 3352. Its last value, values[124], is
// register 3352 + 124 = 3476, which was set to 65535.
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

    // Going by these checks, connections and request orders are counted from one. The second
    // record is the 125-register read, the second request on the first connection.
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].connection, 1);
    EXPECT_EQ(requests[1].order, 2);
    EXPECT_EQ(requests[1].unit, 1);
    EXPECT_EQ(requests[1].function, 3);
    EXPECT_EQ(requests[1].start, 3352);
    EXPECT_EQ(requests[1].count, 125);
}

// Each refused read reaches one register past an end that the first test reads up to: 1681 lies
// below 1682, and 3477 lies above 3476. Both come back as an illegal data address exception.
TEST(modbus_peer, answers_other_addresses_and_functions_with_exceptions) {
    ModbusPeer peer;
    auto ctx = Connect(peer);
    ASSERT_NE(ctx, nullptr);
    std::uint16_t values[4];
    EXPECT_EQ(modbus_read_registers(ctx.get(), 1681, 2, values), -1);
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(modbus_read_registers(ctx.get(), 3476, 2, values), -1);
    EXPECT_EQ(errno, EMBXILADD);
    // Function 1 (read coils) is refused as well, though its exception code is not checked.
    std::uint8_t bits[4];
    EXPECT_EQ(modbus_read_bits(ctx.get(), 1682, 1, bits), -1);
    // Still serving after the exceptions.
    EXPECT_EQ(modbus_read_registers(ctx.get(), 1682, 1, values), 1);
}

// Going by the checks, the second field picks the request within a connection and the third picks
// the connection, both from one. So the first connection's second read gets an exception, and the
// second connection's first answer is malformed. The third connection's first request is never
// answered, so the client times out. The second connection's Close fault is never reached.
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
    // 400 ms leaves a margin below libmodbus's default 0.5 s response timeout, which the stalled
    // client waits out before ETIMEDOUT.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(400));
    EXPECT_EQ(peer.Connections(), 3);
}

// The fault names no connection; with one client it hits that client's second request, after the
// first was answered.
TEST(modbus_peer, closes_at_the_faulty_request) {
    ModbusPeer peer;
    peer.AddFault({Fault::Kind::Close, 2});
    auto ctx = Connect(peer);
    ASSERT_NE(ctx, nullptr);
    std::uint16_t values[1];
    EXPECT_EQ(modbus_read_registers(ctx.get(), 1682, 1, values), 1);
    EXPECT_EQ(modbus_read_registers(ctx.get(), 1682, 1, values), -1);
}

// The answer to a two-register read is sent one byte at a time, with 20 ms between bytes.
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

// While refusing, connecting fails; after SetRefusing(false) the same peer accepts again.
TEST(modbus_peer, refuses_connections_while_refusing) {
    ModbusPeer peer;
    peer.SetRefusing(true);
    EXPECT_EQ(Connect(peer), nullptr);
    peer.SetRefusing(false);
    EXPECT_NE(Connect(peer), nullptr);
}

// A second peer on the first one's port must fail with a message mentioning "taken". Listening on
// an address this host does not have must fail with "not local".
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

// A client on a plain socket, which takes any descriptor number: requests
// for holding registers written byte by byte as the test says, answers read
// whole.
class RawClient {
public:
    // connected_ stays false when socket() fails, since connect is then never tried. Tests check
    // Connected() and print errno.
    explicit RawClient(const ModbusPeer& peer)
        : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(peer.Port());
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        connected_ = fd_ >= 0 &&
                     connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    // The client owns fd_ and closes it here, so no descriptor outlives the test.
    ~RawClient() {
        if (fd_ >= 0) close(fd_);
    }
    // Copying is deleted because two copies would close the same descriptor twice.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    int Fd() const { return fd_; }
    bool Connected() const { return connected_; }

    // Function 3 from start, count registers, unit 1.
    static std::vector<std::uint8_t> ReadRequest(std::uint16_t start, std::uint16_t count) {
        // This is a Modbus TCP frame. It has transaction id 7, protocol 0 and length 6, which
        // counts the unit, the function and the four bytes that follow. Then come unit 1, function
        // 3, and start and count high byte first. For example, ReadRequest(1682, 2) ends 6, 146,
        // 0, 2. The frame is 12 bytes, which the tests split at 5 and 9.
        return {0,
                7,
                0,
                0,
                0,
                6,
                1,
                3,
                static_cast<std::uint8_t>(start >> 8),
                static_cast<std::uint8_t>(start),
                static_cast<std::uint8_t>(count >> 8),
                static_cast<std::uint8_t>(count)};
    }

    // Sends bytes [from, to); a partial send counts as failure. MSG_NOSIGNAL makes a write to a
    // connection the peer closed return an error instead of raising SIGPIPE.
    bool Send(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
        return send(fd_, bytes.data() + from, to - from, MSG_NOSIGNAL) ==
               static_cast<ssize_t>(to - from);
    }

    // Whatever has arrived, without waiting.
    std::vector<std::uint8_t> Arrived() {
        // A single non-blocking recv. When nothing has come it returns -1 and nothing is added.
        // The result is everything received so far, including earlier calls.
        std::uint8_t buffer[512];
        const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) received_.insert(received_.end(), buffer, buffer + got);
        return received_;
    }

    // Waits for length bytes in all; fewer on timeout or when closed.
    std::vector<std::uint8_t> Receive(std::size_t length, std::chrono::milliseconds timeout) {
        // length counts bytes already in received_, including those Arrived took. The loop stops
        // at the deadline, on a poll error or timeout, and when recv returns 0 (closed) or an
        // error. The caller compares the whole buffer with the expected answer.
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (received_.size() < length) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd readable{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
            std::uint8_t buffer[512];
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            received_.insert(received_.end(), buffer, buffer + got);
        }
        return received_;
    }

private:
    int fd_;
    bool connected_ = false;
    std::vector<std::uint8_t> received_;
};

// The answer to RawClient::ReadRequest(start, values.size()).
std::vector<std::uint8_t> ReadAnswer(const std::vector<std::uint16_t>& values) {
    // bytes is 2 per register. The length field, 3 + bytes, covers the unit, the function, the
    // byte count and the data. For {99}, bytes is 2 and the length is 5, giving the 11 bytes
    // 0,7,0,0,0,5,1,3,2,0,99. Transaction id 7 matches ReadRequest.
    const auto bytes = static_cast<std::uint8_t>(2 * values.size());
    std::vector<std::uint8_t> answer = {0, 7, 0,    0, 0, static_cast<std::uint8_t>(3 + bytes),
                                        1, 3, bytes};
    for (const std::uint16_t value : values) {
        answer.push_back(static_cast<std::uint8_t>(value >> 8));
        answer.push_back(static_cast<std::uint8_t>(value));
    }
    return answer;
}

// A generous bound for answers that should come at once; only a hang takes this long.
constexpr auto kAnswerWait = std::chrono::seconds(10);

// Connections are served side by side: one that waits for a slow answer
// holds up no other.
TEST(modbus_peer, answers_other_connections_while_one_gets_a_slow_answer) {
    ModbusPeer peer;
    // Only the first request on the first connection is slowed, to one byte every 100 ms.
    Fault slow{Fault::Kind::Slow, 1, 1};
    slow.byteDelay = std::chrono::milliseconds(100);
    peer.AddFault(slow);
    peer.SetRegister(1682, 4242);

    RawClient waiting(peer);
    ASSERT_TRUE(waiting.Connected()) << errno;
    // 125 registers: 259 bytes of answer, 25.8 s at one byte every 100 ms.
    const auto request = RawClient::ReadRequest(1682, 125);
    ASSERT_TRUE(waiting.Send(request, 0, request.size()));
    // Waiting until the peer has recorded the slow request makes sure its slow answer is under way
    // before the other client connects.
    ASSERT_TRUE(peer.WaitForRequests(1, kAnswerWait));

    auto other = Connect(peer);
    ASSERT_NE(other, nullptr);
    // Ten seconds with no microseconds, so a wait behind the slow answer would show as this read's
    // failure, not as libmodbus's default timeout.
    modbus_set_response_timeout(other.get(), 10, 0);
    std::uint16_t values[2];
    ASSERT_EQ(modbus_read_registers(other.get(), 1682, 2, values), 2)
        << modbus_strerror(errno) << ": held up by the slow answer";
    EXPECT_EQ(values[0], 4242);

    // The answer should have started but not finished: between 1 and 258 of its 259 bytes (9
    // header bytes plus 250 data bytes).
    const auto arrived = waiting.Arrived();
    EXPECT_GE(arrived.size(), 1u) << "the slow answer has started";
    EXPECT_LT(arrived.size(), 259u) << "and is still under way";
}

// A request that comes in pieces, slower than libmodbus's 0.5 s between
// two bytes, is answered; others are answered while it comes.
TEST(modbus_peer, answers_a_request_that_comes_in_pieces_and_others_meanwhile) {
    ModbusPeer peer;
    peer.SetRegisters(1682, {11, 12});

    RawClient typing(peer);
    ASSERT_TRUE(typing.Connected()) << errno;
    const auto request = RawClient::ReadRequest(1682, 2);
    // The first 5 bytes stop inside the frame header, so the peer cannot yet know the request's
    // length.
    ASSERT_TRUE(typing.Send(request, 0, 5));

    auto other = Connect(peer);
    ASSERT_NE(other, nullptr);
    modbus_set_response_timeout(other.get(), 10, 0);
    std::uint16_t values[2];
    // Reading 1683 alone gets 12, the second value set above, while the first request is still
    // incomplete.
    ASSERT_EQ(modbus_read_registers(other.get(), 1683, 1, values), 1) << modbus_strerror(errno);
    EXPECT_EQ(values[0], 12);

    // Each 600 ms pause is longer than the 0.5 s between bytes that the test's comment gives for
    // libmodbus. The pieces are bytes [5, 9) and [9, 12).
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(typing.Send(request, 5, 9));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(typing.Send(request, 9, request.size()));
    EXPECT_EQ(typing.Receive(ReadAnswer({11, 12}).size(), kAnswerWait), ReadAnswer({11, 12}));
    // The peer answered the slow request without dropping the connection.
    EXPECT_EQ(peer.ClosedConnections(), 0);
}

// The peer waits with epoll, not select(): a client whose descriptor
// number is FD_SETSIZE or more in the peer's process is served like any
// other.
TEST(modbus_peer, serves_a_client_whose_descriptor_number_select_cannot_take) {
    ModbusPeer peer;
    peer.SetRegister(1682, 99);
    // This client connects before descriptors are held, so its number is low, and it is used again
    // at the end.
    auto early = Connect(peer);
    ASSERT_NE(early, nullptr);
    std::uint16_t values[1];
    ASSERT_EQ(modbus_read_registers(early.get(), 1682, 1, values), 1);

    vardex::testing::DescriptorsHeldToSelectLimit descriptors;
    const std::string unavailable = descriptors.Hold();
    // Hold returns an empty string when it managed to hold descriptors; otherwise the test is
    // skipped with the reason it gives.
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;

    // A plain socket: libmodbus on this side could not take the number either.
    RawClient late(peer);
    ASSERT_GE(late.Fd(), FD_SETSIZE);
    ASSERT_TRUE(late.Connected()) << errno;
    const auto request = RawClient::ReadRequest(1682, 1);
    ASSERT_TRUE(late.Send(request, 0, request.size()));
    EXPECT_EQ(late.Receive(ReadAnswer({99}).size(), kAnswerWait), ReadAnswer({99}));
    // Two connections: the early libmodbus client and this raw one.
    EXPECT_EQ(peer.Connections(), 2);

    EXPECT_EQ(modbus_read_registers(early.get(), 1682, 1, values), 1)
        << "the earlier client is still served";
}

// Many peers on one loop: each its own register image, faults, record
// and listening socket.
TEST(modbus_peers, serve_each_peer_with_its_own_registers_faults_and_record) {
    // Three peers with port 0; each gets a port of its own, which OnPort maps back to the peer.
    ModbusPeers peers("127.0.0.1", 0, 3);
    ASSERT_EQ(peers.Size(), 3u);
    for (std::size_t i = 0; i < peers.Size(); ++i) {
        peers[i].SetRegister(1682, static_cast<std::uint16_t>(100 + i));
        EXPECT_EQ(peers.OnPort(peers[i].Port()), &peers[i]);
    }
    // Only peer 1's first request gets the exception, and peer 2 refuses connections; peers 0 and
    // 2 still answer with their own values.
    peers[1].AddFault(Fault(Fault::Kind::Exception, 1));
    peers[2].SetRefusing(true);

    std::uint16_t value = 0;
    auto first = Connect(peers[0]);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(modbus_read_registers(first.get(), 1682, 1, &value), 1);
    EXPECT_EQ(value, 100);
    auto second = Connect(peers[1]);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(modbus_read_registers(second.get(), 1682, 1, &value), -1) << "its fault";
    EXPECT_EQ(Connect(peers[2]), nullptr) << "it refuses";
    peers[2].SetRefusing(false);
    auto third = Connect(peers[2]);
    ASSERT_NE(third, nullptr);
    ASSERT_EQ(modbus_read_registers(third.get(), 1682, 1, &value), 1);
    EXPECT_EQ(value, 102);
    ASSERT_EQ(modbus_read_registers(first.get(), 1682, 1, &value), 1);

    // Peer 0 had two reads. Peer 1's faulted read is still recorded. Peer 2's refused attempt made
    // no request, so it shows only its one read.
    EXPECT_EQ(peers[0].Requests().size(), 2u);
    EXPECT_EQ(peers[1].Requests().size(), 1u);
    EXPECT_EQ(peers[2].Requests().size(), 1u);
    EXPECT_EQ(peers.OnPort(0), nullptr);
}

// A range of ports from the first; a range beyond 65535 or a taken port
// in it is refused whole.
TEST(modbus_peers, listen_on_consecutive_ports_or_not_at_all) {
    std::uint16_t first = 0;
    {
        // The probe closes at the end of the block, so its port is likely free again, though
        // nothing holds it.
        ModbusPeer probe;  // a port free a moment ago
        first = probe.Port();
    }
    // The skip makes sure first + 2 still fits in 16 bits.
    if (first > 65535 - 3) GTEST_SKIP() << "the free port is at the top of the range";
    const auto port = [first](std::size_t i) { return static_cast<std::uint16_t>(first + i); };
    try {
        // With the third port of the range held, a range of three must fail naming that port. A
        // range of two must then succeed on the same first two ports, which shows the failed
        // attempt let them go. If another program holds one of the ports, one of these
        // constructors throws and the test is skipped.
        const ModbusPeer taken("127.0.0.1", port(2));
        EXPECT_TRUE(ThrowsMentioning<std::runtime_error>(
            [&] { ModbusPeers peers("127.0.0.1", port(0), 3); },
            std::to_string(port(2)) + ": the port is taken"));
        // The ports before the taken one are free again.
        ModbusPeers peers("127.0.0.1", port(0), 2);
        EXPECT_EQ(peers[0].Port(), port(0));
        EXPECT_EQ(peers[1].Port(), port(1));
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "another program took a port of the range: " << e.what();
    }
    // 65535 + 1 does not fit, so a range of two from 65535 fails.
    EXPECT_TRUE(ThrowsMentioning<std::runtime_error>(
        [] { ModbusPeers beyond("127.0.0.1", 65535, 2); }, "beyond 65535"));
}

// Out of descriptors, a connection waits in the backlog instead of being
// lost, the trouble is told once, and the connection is served once
// descriptors are free again.
TEST(modbus_peers, a_connection_waits_for_a_descriptor_and_is_then_served) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' runtime opens a pipe to check memory before it calls
    // through a virtual pointer; with every descriptor taken it cannot, and
    // reports the call as one through a bad pointer.
    GTEST_SKIP() << "takes every descriptor, which the sanitizers' runtime needs";
#endif
    // The trouble callback is called from the peers' serving side, while this thread reads
    // troubles, so both take the mutex.
    std::mutex mutex;
    std::vector<std::string> troubles;
    ModbusPeers peers("127.0.0.1", 0, 1, [&](const std::string& trouble) {
        const std::lock_guard<std::mutex> lock(mutex);
        troubles.push_back(trouble);
    });
    peers[0].SetRegister(1682, 77);

    rlimit previous{};
    getrlimit(RLIMIT_NOFILE, &previous);
    rlimit low = previous;
    // The limit is lowered to at most 256, so the loop that opens /dev/null until it fails ends
    // quickly.
    low.rlim_cur = std::min<rlim_t>(previous.rlim_cur, 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> held;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
    // Given back also when an assertion ends the test early.
    struct Release {
        std::vector<int>& held;
        const rlimit& previous;
        void operator()() {
            for (const int fd : held) close(fd);
            held.clear();
            setrlimit(RLIMIT_NOFILE, &previous);
        }
        ~Release() { (*this)(); }
    } release{held, previous};
    ASSERT_FALSE(held.empty());
    // Freeing one descriptor lets the client's socket be made, which leaves none for the peer's
    // accept.
    close(held.back());  // the one the client takes
    held.pop_back();

    RawClient client(peers[0]);
    ASSERT_TRUE(client.Connected()) << errno;
    const auto request = RawClient::ReadRequest(1682, 1);
    ASSERT_TRUE(client.Send(request, 0, request.size()));
    const auto told = [&] {
        const std::lock_guard<std::mutex> lock(mutex);
        return troubles.size();
    };
    // This polls every 10 ms until the peer reports its trouble, or until kAnswerWait passes.
    const auto until = std::chrono::steady_clock::now() + kAnswerWait;
    while (told() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The connection must not be accepted yet, and it must not have been dropped either, since
    // after release it is served.
    EXPECT_EQ(peers[0].Connections(), 0) << "accepted without a descriptor";
    release();

    EXPECT_EQ(client.Receive(ReadAnswer({77}).size(), kAnswerWait), ReadAnswer({77}));
    const std::lock_guard<std::mutex> lock(mutex);
    // Exactly one report is expected, however long the peer waited. It names the port after a
    // colon.
    ASSERT_EQ(troubles.size(), 1u);
    EXPECT_NE(troubles[0].find(":" + std::to_string(peers[0].Port()) +
                               ": Too many open files; connections wait"),
              std::string::npos)
        << troubles[0];
}

}  // namespace
