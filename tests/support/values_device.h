#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <json/value.h>

#include "host/hmq_socket_device.h"
#include "record_device/uni_data_device.h"

namespace vardex::testing {

#pragma pack(push, 1)
// A record of another shape than the cabinet's, to show that the template
// works for any record with a header and a stamp.
struct SmallRecord {
    std::uint32_t dataId;
    unsigned char payload[5];
    unsigned char stamp[7];
};
#pragma pack(pop)

// A record device whose values the test fills, so that the analog checks
// have something to compare (the cabinet device has no values of its own).
class ValuesDevice : public UniDataDevice<SmallRecord, HMQSocketDevice, 5156> {
public:
    int process_data(int, unsigned char*, int) override { return 1; }

    void GenJsonData() override {
        ++genJsonDataCalls;
        if (!nextValues.isNull()) CompletionValues() = nextValues;
    }

    void RunCheckThreshold() override {
        serialAtAlarmTable.push_back(alarmSerial_);
        if (alarmTable) alarmTable();
    }

    // A copy of the settings in force, for reading.
    const RecordDeviceSettings Settings() const { return *CurrentSettings(); }

    Json::Value nextValues;  // what GenJsonData makes the values, if not null
    int genJsonDataCalls = 0;
    std::vector<std::uint16_t> serialAtAlarmTable;
    std::function<void()> alarmTable;  // stands for a device's alarm table

    using UniDataDevice::CheckAOReport;
    using UniDataDevice::CheckLockFreeForTests;
    using UniDataDevice::CurrentSettings;
    using UniDataDevice::HoldCheckLockForTests;
    using UniDataDevice::RecordForTests;
    using UniDataDevice::SetClock;
    using UniDataDevice::ValuesForTests;

    using HMQVDevice::alarmChanged_;
    using HMQVDevice::alarmSerial_;
    using HMQVDevice::aoSettings_;
    using HMQVDevice::dataReady_;
    using HMQVDevice::lastUpdate_;
    using HMQVDevice::ruleValues_;
};

}  // namespace vardex::testing
