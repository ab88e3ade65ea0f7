/*
 * Makes count peers, each binding its own port, and only once all exist starts one PeerLoop over
 * pointers to them; OnPort finds a peer by the port it reports.
 */
#include "tools/peer/modbus_peers.h"

#include <stdexcept>

namespace vardex::peer {

ModbusPeers::ModbusPeers(const std::string& address, std::uint16_t port, std::size_t count,
                         PeerLoop::Trouble trouble) {
    // With port 65530 and count 10 the last port would be 65539, so this throws before any peer
    // binds.
    if (port != 0 && port + count - 1 > 65535)
        throw std::runtime_error(std::to_string(count) + " ports from " + std::to_string(port) +
                                 " go beyond 65535");
    peers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        peers_.push_back(std::make_unique<ModbusPeer>(
            ModbusPeer::SharedLoop(), address,
            port == 0 ? std::uint16_t{0} : static_cast<std::uint16_t>(port + i)));
    std::vector<ModbusPeer*> served;
    for (const auto& peer : peers_) served.push_back(peer.get());
    loop_ = std::make_unique<PeerLoop>(std::move(served), std::move(trouble));
}

ModbusPeer* ModbusPeers::OnPort(std::uint16_t port) {
    for (const auto& peer : peers_)
        if (peer->Port() == port) return peer.get();
    return nullptr;
}

}  // namespace vardex::peer
