/*
 * Implements the device base's host services by handing each call to the observer taken from the
 * controller at Init. Without an observer they return idle answers, 1 or 0 or false. Services
 * meant for other device kinds answer -1 (0.0f for the float reads). Only CheckThreshold keeps
 * state of its own: it queues each value in ruleValues_.
 */
#include "hmq_v_device.h"

#include "device_setting.h"

VDeviceInterface::~VDeviceInterface() = default;

HMQVDevice::HMQVDevice() = default;
HMQVDevice::~HMQVDevice() = default;

// Returns 0 for any input; a device that loads records overrides it.
int HMQVDevice::LoadFromCache(const unsigned char*, int) { return 0; }

int HMQVDevice::DeviceIoControl(int code, const void* in, int inLength, void* out, int outLength,
                                int& outReturned) {
    HostObserver* observer = Observer();
    // Without an observer the answer is 0 and outReturned is left as it was.
    return observer ? observer->OnDeviceIoControl(code, in, inLength, out, outLength, outReturned)
                    : 0;
}

void HMQVDevice::RoundDone() {}

void HMQVDevice::Reset() {
    if (HostObserver* observer = Observer()) observer->OnReset();
}

// Our host has no child devices; InitV is the hook for hosts that do.
int HMQVDevice::InitV(HMQVDevice*, unsigned int, const Json::Value&) { return 0; }

int HMQVDevice::Init(std::weak_ptr<HMQController> controller, unsigned int number,
                     const Json::Value& config) {
    // The configuration is read first, so a malformed dataId or peer throws before any member
    // changes.
    const HostDeviceSetting setting = ReadHostDeviceSetting(config);
    controller_ = std::move(controller);
    // If the controller is already gone, observer_ becomes null and every later service answers
    // like an idle host.
    const auto held = controller_.lock();
    observer_ = held ? held->SharedObserver() : nullptr;
    number_ = number;
    dataId_ = setting.dataId;
    // OnInit runs only after the members are stored, so the observer is told about a fully
    // initialised device.
    if (HostObserver* observer = Observer()) observer->OnInit(number, config);
    return 1;
}

int HMQVDevice::InitSetting(const Json::Value& config) {
    HostObserver* observer = Observer();
    return observer ? observer->OnInitSetting(config) : 1;
}

bool HMQVDevice::IsSupportDevice(const std::string& deviceType) const {
    return deviceType == deviceType_;
}

int HMQVDevice::SendSP(int dataId, const unsigned char* data, unsigned int length, bool final) {
    if (HostObserver* observer = Observer()) observer->OnSendSP(dataId, data, length, final);
    return 1;
}

// Delayed data, digital outputs and single-point reads belong to other kinds
// of device; our host answers them with "not supported" (-1).
int HMQVDevice::SendDelayData(int) { return -1; }
int HMQVDevice::SendDoData(int, char) { return -1; }
int HMQVDevice::ReadDi(int) { return -1; }
float HMQVDevice::ReadAi(int) { return 0.0f; }
float HMQVDevice::Get_SP_Value(unsigned int, const std::string&) { return 0.0f; }

int HMQVDevice::CheckThresholdBool(int level, const std::string& signalId,
                                   const std::string& alarmId, const std::string& name,
                                   const std::string& message, bool state, unsigned short serial) {
    if (HostObserver* observer = Observer())
        observer->OnCheckThresholdBool(level, signalId, alarmId, name, message, state, serial);
    return 1;
}

int HMQVDevice::CheckThreshold(const std::string& id, const std::string& name, const float& value,
                               int kind) {
    // The value is queued even without an observer. Nothing in this file clears ruleValues_;
    // DoBatchCheckThreshold works on the list it is given.
    ruleValues_.push_back(rule_value{id, name, value, kind});
    if (HostObserver* observer = Observer()) observer->OnCheckThreshold(id, name, value, kind);
    return 1;
}

int HMQVDevice::CheckAOReport(const std::string& id, float value) {
    if (HostObserver* observer = Observer()) observer->OnAOReport(id, value);
    return 1;
}

bool HMQVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& rules) {
    HostObserver* observer = Observer();
    // Without an observer the answer is false, meaning no alarm state changed.
    return observer ? observer->OnBatchCheckThreshold(rules) : false;
}

int HMQVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int length) {
    if (HostObserver* observer = Observer()) observer->OnSaveDeviceHistory(data, length);
    return 1;
}
