/*
 * Runs one device polling round against a local Modbus peer whose answers are slowed byte by byte,
 * and reports how long the round took and whether it published. It adds one Slow fault for each
 * chosen request and estimates the send time from each answer's size. It then times RefreshStatus
 * and checks that the host recorded exactly one SendSP.
 */
#include "tools/soak/slow_round.h"

#include <chrono>
#include <cstddef>
#include <iomanip>
#include <memory>

#include "device/register_map.h"
#include "tests/support/recording_host.h"
#include "tools/peer/modbus_peer.h"
#include "tools/sim/plausible_registers.h"
#include "tools/soak/soak_device.h"

namespace vardex::soak {

int MeasureSlowRound(int byteMs, int request, std::ostream& out) {
    peer::ModbusPeer peer;
    peer.SetRegisters(kFirstRegister, sim::PlausibleRegisters());
    std::size_t slowBytes = 0;
    std::size_t answers = 0;
    for (std::size_t k = 1; k <= kRequestCount; ++k) {
        if (request != 0 && k != static_cast<std::size_t>(request)) continue;
        peer::Fault slow(peer::Fault::Kind::Slow, static_cast<int>(k), 1);
        slow.byteDelay = std::chrono::milliseconds(byteMs);
        peer.AddFault(slow);
        slowBytes +=
            9 + 2u * kReadRequests[k - 1].count;  // MBAP header, function, byte count, registers
        ++answers;
    }

    const testing::RecordingHost host(testing::Keeping::Counts);
    SoakDevice device(host, peer.Address(), peer.Port());
    out << "slow peer: " << answers << " answer(s), " << slowBytes << " bytes, one every " << byteMs
        << " ms: sending takes " << std::fixed << std::setprecision(1)
        << static_cast<double>((slowBytes - answers) * static_cast<std::size_t>(byteMs)) / 1000.0
        << " s" << std::endl;
    const auto started = std::chrono::steady_clock::now();
    device.RefreshStatus();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const bool published = host.observer->Count<testing::SendSP>() == 1;
    out << "round took " << std::setprecision(2) << seconds << " s, "
        << (published ? "published" : "published nothing") << ", busy flag "
        << (device.pollBusy_ == 0 ? "clear" : "set") << std::endl;
    return published ? 0 : 1;
}

}  // namespace vardex::soak
