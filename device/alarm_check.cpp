// The digital alarm table's round: every point that the signal file gives an
// id is reported to the host with its register's state, raised or clear, in
// every round, in table order.
#include <cstdint>
#include <utility>

#include "device/alarm_table.h"
#include "device/record_registers.h"
#include "device/vardex306m_3.h"

namespace {

// The host's alarm level of every digital point.
constexpr int kDigitalAlarmLevel = 2;

}  // namespace

// Runs inside round completion, on its record and its settings: a reload or
// another record arriving from inside a host call changes neither under
// this walk.
void vardex306m_3::RunCheckThreshold() {
    const Completion& completion = CurrentCompletion();
    const std::shared_ptr<const RecordDeviceSettings>& settings = completion.settings;
    if (settings->b_mode_ != 1) return;

    if (!configuredAlarms_ || configuredAlarms_->settings != settings)
        configuredAlarms_ = ResolveConfiguredAlarms(settings);
    // Kept alive by this copy, should the host call in and change the member.
    const std::shared_ptr<const ConfiguredAlarms> alarms = configuredAlarms_;
    ReportAlarms(alarms->points, completion.record);
}

void vardex306m_3::ReportAlarms(const std::vector<ConfiguredAlarm>& points,
                                const vardex306m_3_Data_t& record) {
    // Each check takes its number before it is made: alarmSerial_ follows
    // the numbers taken, also when a host call throws.
    unsigned serial = alarmSerial_;
    try {
        for (const ConfiguredAlarm& alarm : points) {
            const vardex::AlarmPoint& point = *alarm.point;
            const bool raised = vardex::ReadRegister(record, point.reg) != 0;
            HMQVDevice::CheckThresholdBool(kDigitalAlarmLevel, *alarm.signalId, *alarm.signalId,
                                           point.name, point.name, raised,
                                           static_cast<std::uint16_t>(serial));
            ++serial;
        }
    } catch (...) {
        alarmSerial_ = static_cast<std::uint16_t>(serial + 1);
        throw;
    }
    alarmSerial_ = static_cast<std::uint16_t>(serial);
}

// A name the map lacks and a name mapped to an empty id are both left out;
// find() never inserts.
std::shared_ptr<const vardex306m_3::ConfiguredAlarms> vardex306m_3::ResolveConfiguredAlarms(
    std::shared_ptr<const RecordDeviceSettings> settings) {
    auto resolved = std::make_shared<ConfiguredAlarms>();
    const std::vector<vardex::AlarmPoint>& table = vardex::AlarmTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto found = settings->alarmSignalIdMap_.find(table[i].name);
        if (found != settings->alarmSignalIdMap_.end() && !found->second.empty())
            resolved->points.push_back(ConfiguredAlarm{&table[i], &found->second});
    }
    // Kept for the settings' life: without this, growth leaves room for up
    // to twice the points (7 KB of 9 with every point configured).
    resolved->points.shrink_to_fit();
    resolved->settings = std::move(settings);
    return resolved;
}
