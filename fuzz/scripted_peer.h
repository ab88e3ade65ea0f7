#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vardex::fuzz {

// What the peer sent as the register data of one answer: the bytes after
// the byte count, which libmodbus copies out when it accepts the answer.
struct SentAnswer {
    std::uint16_t start = 0;  // of the request it answered
    std::uint16_t count = 0;
    std::vector<std::uint8_t> data;
};

// A Modbus TCP peer on 127.0.0.1 written on raw sockets, answering each
// request of one connection as a script of fuzz bytes says. Every answer
// is either a frame exactly as long as libmodbus will read it, or
// arbitrary bytes followed by closing the connection, so the client never
// waits for bytes that will not come: an execution never costs a response
// timeout.
//
// Script, one directive per request; when the script runs out, every
// further request gets a proper answer:
//   d % 8 == 0  a proper answer, values from FallbackRegister
//   d % 8 == 1  a proper answer, register values from the script
//   d % 8 == 2  a proper answer in two writes
//   d % 8 == 3  a frame of fuzzed fields: transaction id, protocol id,
//               unit, function, byte count and data as the next bytes
//               choose, exactly as long as libmodbus reads that function
//   d % 8 == 4  a Modbus exception, code from the script
//   d % 8 == 5  n (next byte) raw bytes from the script, then close
//   d % 8 == 6  close without answering
//   d % 8 == 7  a proper answer, one byte per write
class ScriptedPeer {
public:
    ScriptedPeer();  // listens on a free port; aborts when it cannot
    ~ScriptedPeer();

    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::uint16_t Port() const { return port_; }

    // Accepts the next connection and serves it with `script` until the
    // client or the script closes it. Returns what was sent per request,
    // in order; empty when nobody connected within a few seconds.
    std::optional<std::vector<SentAnswer>> Serve(const std::uint8_t* script, std::size_t size);

private:
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
};

// The register values of a proper answer when the script has run out.
std::uint16_t FallbackRegister(std::uint16_t reg);

}  // namespace vardex::fuzz
