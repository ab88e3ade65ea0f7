#include "tools/soak/soak_device.h"

#include <map>
#include <mutex>

#include "device/alarm_table.h"

namespace vardex::soak {

void SoakHost::OnSendSP(int, const unsigned char* data, unsigned int length, bool) {
    ++published;
    lastPublished.assign(data, data + length);
}

void SoakHost::OnCheckThresholdBool(int, const std::string&, const std::string&, const std::string&,
                                    const std::string&, bool state, unsigned short) {
    ++alarmReports;
    if (state) ++alarmsRaised;
}

void SoakHost::OnSaveDeviceHistory(const unsigned char* data, unsigned int length) {
    ++stored;
    lastStored.assign(data, data + length);
}

SoakDevice::SoakDevice(const std::shared_ptr<SoakHost>& host, const std::string& address, std::uint16_t port)
    : controller_(std::make_shared<HMQController>(host)) {
    Json::Value config(Json::objectValue);
    config["peer"]["address"] = address;
    config["peer"]["port"] = port;
    Init(controller_, 1, config);
    // Mode 1, where the alarm table runs; stamps the data id into the record.
    config["appSetting"]["b_mode"] = 1;
    InitSetting(config);

    // As a signal file naming every alarm point would.
    std::map<std::string, std::string> ids;
    unsigned n = 0;
    for (const AlarmPoint& point : AlarmTable()) ids[point.name] = "51560300" + std::to_string(++n);
    EditSettings([&ids](RecordDeviceSettings& settings) { settings.alarmSignalIdMap_ = std::move(ids); });
}

}  // namespace vardex::soak
