// The digital alarm table's round: every point that the signal file gives an
// id is reported to the host with its register's state, raised or clear, in
// every round, in table order.
#include <algorithm>
#include <cstdint>

#include "device/alarm_table.h"
#include "device/record_registers.h"
#include "device/vardex306m_3.h"

namespace {

// The host's alarm level of every digital point.
constexpr int kDigitalAlarmLevel = 2;

}  // namespace

// Runs inside round completion, which holds recordMutex_ for its whole run,
// so neither the record nor alarmSignalIdMap_ (settings loading writes it
// under the same lock) changes under this walk from another thread.
void vardex306m_3::RunCheckThreshold() {
    if (b_mode_ != 1) return;

    if (configuredAlarmsVersion_ != alarmSignalIdMapVersion_) ResolveConfiguredAlarms();

    const std::vector<vardex::AlarmPoint>& table = vardex::AlarmTable();
    std::size_t k = 0;
    while (k < configuredAlarms_.size()) {
        const ConfiguredAlarm alarm = configuredAlarms_[k];
        const vardex::AlarmPoint& point = table[alarm.point];
        const bool raised = vardex::ReadRegister(data_, point.reg) != 0;
        const std::uint16_t serial = alarmSerial_;
        alarmSerial_ = static_cast<std::uint16_t>(serial + 1);
        HMQVDevice::CheckThresholdBool(kDigitalAlarmLevel, *alarm.signalId, *alarm.signalId,
                                       point.name, point.name, raised, serial);
        // The same thread may have reloaded the settings from inside the
        // host's call (the lock is recursive): the points after this one
        // follow the new map.
        if (configuredAlarmsVersion_ != alarmSignalIdMapVersion_) {
            ResolveConfiguredAlarms();
            k = FirstConfiguredAfter(alarm.point);
        } else {
            ++k;
        }
    }
}

// A name the map lacks and a name mapped to an empty id are both left out;
// find() never inserts. Every write to the map bumps its version, so the
// pointers are only followed while the map they point into is unchanged.
void vardex306m_3::ResolveConfiguredAlarms() {
    const std::vector<vardex::AlarmPoint>& table = vardex::AlarmTable();
    configuredAlarms_.clear();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto found = alarmSignalIdMap_.find(table[i].name);
        if (found != alarmSignalIdMap_.end() && !found->second.empty())
            configuredAlarms_.push_back(ConfiguredAlarm{i, &found->second});
    }
    // Kept for the device's life: without this, growth leaves room for up
    // to twice the points (7 KB of 9 with every point configured).
    configuredAlarms_.shrink_to_fit();
    configuredAlarmsVersion_ = alarmSignalIdMapVersion_;
}

std::size_t vardex306m_3::FirstConfiguredAfter(std::size_t point) const {
    const auto next = std::upper_bound(
        configuredAlarms_.begin(), configuredAlarms_.end(), point,
        [](std::size_t p, const ConfiguredAlarm& alarm) { return p < alarm.point; });
    return static_cast<std::size_t>(next - configuredAlarms_.begin());
}
