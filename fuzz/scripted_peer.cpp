#include "fuzz/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fuzz/fuzz_support.h"
#include "tools/common/unique_fd.h"
#include "tools/peer/big_endian.h"
#include "tools/peer/send_all.h"

namespace vardex::fuzz {
namespace {

// Seven MBAP bytes, then the function code, then the big-endian start and count: 7 + 1 + 2 + 2.
constexpr std::size_t kRequestLength = 12;  // MBAP header, function, start, count
// When the device has not connected within this time, Serve returns no answers.
constexpr int kAcceptWaitMs = 5000;
constexpr std::uint8_t kReadHoldingRegisters = 3;

// The fuzz bytes, read front to back; zeros once they run out.
class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    std::uint8_t Byte() { return Empty() ? 0 : data_[at_++]; }
    std::uint16_t Word() {
        // The high byte is read in its own statement because the order of two Byte calls in one
        // expression is unspecified. Bytes 0x12 0x34 give 0x1234; with one byte left, the low byte
        // is 0.
        const std::uint16_t high = Byte();
        return static_cast<std::uint16_t>((high << 8) | Byte());
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Returns true only once exactly length bytes have arrived; a closed connection or an error
// returns false, and the bytes read so far are dropped.
bool ReadAll(int fd, std::uint8_t* into, std::size_t length) {
    while (length > 0) {
        const ssize_t got = recv(fd, into, length, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

// How many bytes libmodbus reads after the function code of an answer, and
// which of them is the byte count that decides how much data follows.
std::size_t MetaLength(std::uint8_t function) {
    switch (function) {
        case 5:
        case 6:
        case 15:
        case 16: return 4;
        case 22: return 6;
        default: return 1;
    }
}

// Functions 0 to 4, 17 and 23 are followed by as many data bytes as the byte count says; any other
// function ends after its meta bytes.
bool DataFollowsByteCount(std::uint8_t function) {
    return function <= 4 || function == 17 || function == 23;
}

struct Request {
    std::uint8_t header[7];
    std::uint16_t start;
    std::uint16_t count;
};

std::vector<std::uint8_t> ProperAnswer(const Request& request, Script* values, SentAnswer& sent) {
    std::vector<std::uint8_t> answer(request.header, request.header + 4);
    // The length field covers the unit id, function and byte count plus the data: with count 2 it
    // is 7, and the whole answer is 13 bytes.
    peer::AppendBE16(answer, static_cast<std::uint16_t>(3 + 2 * request.count));
    answer.push_back(request.header[6]);
    answer.push_back(kReadHoldingRegisters);
    answer.push_back(static_cast<std::uint8_t>(2 * request.count));
    for (std::uint16_t i = 0; i < request.count; ++i) {
        const std::uint16_t reg = static_cast<std::uint16_t>(request.start + i);
        peer::AppendBE16(
            answer, values == nullptr || values->Empty() ? FallbackRegister(reg) : values->Word());
    }
    // Byte 9 onward is the register data, after the 7-byte header, the function and the byte
    // count.
    sent.data.assign(answer.begin() + 9, answer.end());
    return answer;
}

std::vector<std::uint8_t> FuzzedFrame(const Request& request, Script& script, SentAnswer& sent) {
    // Bits of choose decide which fields come from the script: 1 the transaction id, 2 the
    // protocol id, 4 the unit id, 8 the function, 16 the byte count. Unset bits keep the request's
    // values, with protocol id 0.
    const std::uint8_t choose = script.Byte();
    std::vector<std::uint8_t> frame;
    peer::AppendBE16(frame, (choose & 1) ? script.Word() : peer::LoadBE16(request.header));
    peer::AppendBE16(frame, (choose & 2) ? script.Word() : 0);
    peer::AppendBE16(frame, script.Word());  // libmodbus does not read the length field
    frame.push_back((choose & 4) ? script.Byte() : request.header[6]);
    const std::uint8_t function = (choose & 8) ? script.Byte() : kReadHoldingRegisters;
    frame.push_back(function);
    const std::uint8_t byteCount =
        (choose & 16) ? script.Byte() : static_cast<std::uint8_t>(2 * request.count);
    frame.push_back(byteCount);
    // The byte count already stands for the first meta byte, hence the minus one. Function 3 with
    // byte count 10 adds 10 bytes; function 16 adds 3 and no data.
    const std::size_t more =
        MetaLength(function) - 1 + (DataFollowsByteCount(function) ? byteCount : 0u);
    for (std::size_t i = 0; i < more; ++i) frame.push_back(script.Byte());
    sent.data.assign(frame.begin() + 9, frame.end());
    return frame;
}

std::vector<std::uint8_t> ExceptionAnswer(const Request& request, Script& script) {
    std::vector<std::uint8_t> answer(request.header, request.header + 4);
    peer::AppendBE16(answer, 3);
    answer.push_back(request.header[6]);
    // Function 0x83 marks an exception; its one data byte, the exception code, comes from the
    // script, and is 0 when the script is empty.
    answer.push_back(kReadHoldingRegisters | 0x80);
    answer.push_back(script.Byte());
    return answer;
}

}  // namespace

std::uint16_t FallbackRegister(std::uint16_t reg) {
    // A per-register value that wraps at 16 bits: register 100 gives 3107.
    return static_cast<std::uint16_t>(reg * 31u + 7u);
}

ScriptedPeer::ScriptedPeer() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname then reads back; any failing step
    // aborts.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listenFd_ < 0 ||
        bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 4) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        Fail("the scripted peer cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
}

ScriptedPeer::~ScriptedPeer() {
    if (listenFd_ >= 0) close(listenFd_);
}

std::optional<std::vector<SentAnswer>> ScriptedPeer::Serve(const std::uint8_t* data,
                                                           std::size_t size) {
    pollfd waiting{listenFd_, POLLIN, 0};
    if (poll(&waiting, 1, kAcceptWaitMs) <= 0) return std::nullopt;
    const UniqueFd client(accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.Valid()) return std::nullopt;
    // Answers written in pieces go out as written, not held back for the
    // client's delayed acknowledgement.
    const int noDelay = 1;
    setsockopt(client.Get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

    Script script(data, size);
    std::vector<SentAnswer> answers;
    std::uint8_t bytes[kRequestLength];
    // Serving ends when the device closes the connection, a read fails, or a directive below ends
    // it.
    while (ReadAll(client.Get(), bytes, sizeof bytes)) {
        Request request{};
        std::copy(bytes, bytes + 7, request.header);
        request.start = peer::LoadBE16(bytes + 8);
        request.count = peer::LoadBE16(bytes + 10);
        Expect(bytes[7] == kReadHoldingRegisters, "the device only reads holding registers");

        SentAnswer sent;
        sent.start = request.start;
        sent.count = request.count;
        // An empty script gives directive 0, which is a whole proper answer with fallback
        // registers.
        const std::uint8_t directive = script.Empty() ? 0 : script.Byte() % 8;
        std::vector<std::uint8_t> answer;
        std::size_t piece = 0;  // bytes per write; 0 is all at once
        bool closeAfter = false;
        switch (directive) {
            case 1: answer = ProperAnswer(request, &script, sent); break;
            case 3: answer = FuzzedFrame(request, script, sent); break;
            case 4: answer = ExceptionAnswer(request, script); break;
            case 5: {
                // Sends up to n script bytes, fewer if the script runs out, then closes; when n is
                // 0 it closes without sending.
                const std::uint8_t n = script.Byte();
                for (std::uint8_t i = 0; i < n && !script.Empty(); ++i)
                    answer.push_back(script.Byte());
                closeAfter = true;
                break;
            }
            case 6: closeAfter = true; break;
            default:
                answer = ProperAnswer(request, nullptr, sent);
                // Directive 2 writes in two halves, so a 13-byte answer goes out as 7 bytes then
                // 6; directive 7 writes one byte at a time.
                if (directive == 2) piece = (answer.size() + 1) / 2;
                if (directive == 7) piece = 1;
                break;
        }
        // The request is listed even when its send later fails; exception, raw and silent answers
        // leave data empty.
        answers.push_back(std::move(sent));

        bool sentAll = true;
        for (std::size_t at = 0; sentAll && at < answer.size();) {
            const std::size_t n =
                piece == 0 ? answer.size() - at : std::min(piece, answer.size() - at);
            sentAll = peer::SendAll(client.Get(), answer.data() + at, n);
            at += n;
        }
        if (!sentAll || closeAfter) break;
    }
    return answers;
}

}  // namespace vardex::fuzz
