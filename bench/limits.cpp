/*
 * Builds the bare lower bounds the scale benchmark compares against. One is a libmodbus round that
 * reads each request of the device's request table. The other is the alarm table's host calls,
 * prepared once and then replayed.
 */
#include "bench/limits.h"

#include <algorithm>
#include <iterator>

#include "device/alarm_table.h"
#include "device/modbus_context.h"
#include "device/register_map.h"
#include "tests/support/cabinet_samples.h"

namespace vardex::bench {
namespace {

// The host's alarm level of every digital point, as the device reports it.
constexpr int kDigitalAlarmLevel = 2;

}  // namespace

// Returns false at the first failing step, and register values are never examined. The null check
// catches a failed modbus_new_tcp before a connect is tried.
bool BareRound(const PeerEndpoint& peer) {
    const ModbusContext ctx(modbus_new_tcp(peer.address.c_str(), peer.port));
    if (!ctx || modbus_connect(ctx.get()) == -1) return false;
    modbus_set_slave(ctx.get(), 1);
    // One buffer, sized for the largest request, is reused by every read.
    std::uint16_t registers[kMaxRegistersPerRequest];
    for (const ReadRequest& request : kReadRequests)
        if (modbus_read_registers(ctx.get(), request.start, request.count, registers) == -1)
            return false;
    return true;
}

BareChecks::BareChecks() {
    const std::vector<AlarmPoint>& table = AlarmTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        // A point counts as raised when its register appears in kRaisedAlarms, found by a linear
        // search over that short list.
        const bool raised = std::find(std::begin(kRaisedAlarms), std::end(kRaisedAlarms),
                                      table[i].reg) != std::end(kRaisedAlarms);
        checks_.push_back(Check{testing::AlarmSignalId(i), table[i].name, raised});
    }
}

void BareChecks::Report(HMQVDevice& host) const {
    // Serials restart at 1 on every report and rise by one per check, so a full table uses 1 to
    // 570.
    unsigned short serial = 1;
    for (const Check& check : checks_)
        host.CheckThresholdBool(kDigitalAlarmLevel, check.signalId, check.signalId, check.name,
                                check.name, check.raised, serial++);
}

}  // namespace vardex::bench
