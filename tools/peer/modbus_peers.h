#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/peer/modbus_peer.h"
#include "tools/peer/peer_loop.h"

namespace vardex::peer {

// Many cabinets' peers in one process: each listens on a port of its own
// and has its own register image, faults and record, and one PeerLoop
// serves them all.
class ModbusPeers {
public:
    // count peers on address: ports port to port + count - 1, or count free
    // ports when port is 0. Throws std::runtime_error with a one-line reason
    // (the port that cannot be listened on) when any of them cannot be
    // made; none is left listening then. trouble is told on the loop's
    // thread when connections wait for want of descriptors.
    ModbusPeers(const std::string& address, std::uint16_t port, std::size_t count,
                PeerLoop::Trouble trouble = {});

    std::size_t Size() const { return peers_.size(); }
    ModbusPeer& operator[](std::size_t index) { return *peers_[index]; }
    const ModbusPeer& operator[](std::size_t index) const { return *peers_[index]; }
    // The peer listening on port, or nullptr.
    ModbusPeer* OnPort(std::uint16_t port);

private:
    std::vector<std::unique_ptr<ModbusPeer>> peers_;
    std::unique_ptr<PeerLoop> loop_;  // declared last: stopped before the peers go
};

}  // namespace vardex::peer
