#include "tools/soak/soak_device.h"

#include <json/value.h>

#include "tests/support/cabinet_samples.h"

namespace vardex::soak {

SoakDevice::SoakDevice(const testing::RecordingHost& host, const std::string& address,
                       std::uint16_t port) {
    Json::Value config(Json::objectValue);
    config["peer"]["address"] = address;
    config["peer"]["port"] = port;
    Init(host.controller, 1, config);
    // Mode 1, where the alarm table runs; stamps the data id into the record.
    config["appSetting"]["b_mode"] = 1;
    InitSetting(config);
    // As a signal file naming every alarm point would.
    SetAlarmSignalIds(testing::EveryAlarmSignalId());
}

}  // namespace vardex::soak
