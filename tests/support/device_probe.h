#pragma once

#include <map>
#include <string>
#include <utility>

#include <json/value.h>

#include "device/vardex306m_3.h"

namespace vardex::testing {

// The device with its state opened up for tests: they set the clock and the
// host's flags they need (lastUpdate_, pollBusy_, ...) instead of waiting,
// and read the device's own state through its hooks for tests.
class DeviceProbe : public vardex306m_3 {
public:
    // What round completion takes as the analog values when not null: the
    // cabinet has none of its own, and the checks of modes 1 and 5 need
    // something to compare.
    Json::Value nextValues;
    void GenJsonData() override {
        if (!nextValues.isNull()) CompletionValues() = nextValues;
    }

    // Replaces the alarm signal ids as a load of a signal file would.
    void SetAlarmSignalIds(std::map<std::string, std::string> ids) {
        EditSettingsForTests([&ids](RecordDeviceSettings& settings) {
            settings.alarmSignalIdMap_ = vardex::AlarmSignalIdMap(ids);
        });
    }

    // A copy of the settings in force, for reading.
    const RecordDeviceSettings Settings() const { return *CurrentSettings(); }
    using vardex306m_3::CompleteWaitingRecords;
    using vardex306m_3::CurrentSettings;
    using vardex306m_3::EditSettingsForTests;
    using vardex306m_3::SetClock;

    using vardex306m_3::RecordForTests;
    using vardex306m_3::StateLockFreeForTests;
    using vardex306m_3::ValuesForTests;

    using vardex306m_3::controlState_;

    using vardex306m_3::alarmChanged_;
    using vardex306m_3::alarmSerial_;
    using vardex306m_3::aoSettings_;
    using vardex306m_3::dataReady_;
    using vardex306m_3::lastUpdate_;
    using vardex306m_3::levelMap_;
    using vardex306m_3::peerAddress_;
    using vardex306m_3::peerPort_;
    using vardex306m_3::pollBusy_;
    using vardex306m_3::ruleValues_;
    using vardex306m_3::unitId_;
    using vardex306m_3::valueMap_;
};

}  // namespace vardex::testing
