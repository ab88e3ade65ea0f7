#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "host/hmq_controller.h"
#include "host/host_observer.h"

namespace vardex::testing {

// One host service call as the device made it.
struct HostCall {
    explicit HostCall(std::string name = {}) : op(std::move(name)) {}

    std::string op;  // "Init", "InitSetting", "SendSP", "Reset", "CheckThresholdBool",
                     // "CheckThreshold", "AOReport", "Batch", "History", "DeviceIoControl"
    std::vector<std::string> texts;  // string arguments, in order
    std::vector<double> numbers;     // numeric arguments, in order
    std::vector<unsigned char> bytes;  // record or payload bytes
    bool flag = false;               // the boolean argument, where there is one
    Json::Value json;                // configuration, where there is one
    std::vector<rule_value> rules;   // Batch only
};

// Records every host service call of the devices it observes, in order, and
// answers as configured. Safe to use from several threads.
class RecordingObserver : public HostObserver {
public:
    std::vector<HostCall> Calls() const;
    std::vector<HostCall> CallsOf(const std::string& op) const;
    std::vector<std::string> Ops() const;
    void Clear();

    // Answers.
    bool batchResult = false;
    int initSettingResult = 1;
    int ioctlResult = 0;
    // Runs after a call is recorded and before it returns; may throw to
    // stand for a failing host service.
    std::function<void(const HostCall&)> onCall;

    void OnInit(unsigned int number, const Json::Value& config) override;
    int OnInitSetting(const Json::Value& config) override;
    void OnSendSP(int dataId, const unsigned char* data, unsigned int length, bool final) override;
    void OnReset() override;
    void OnCheckThresholdBool(int level, const std::string& signalId, const std::string& alarmId,
                              const std::string& name, const std::string& message, bool state,
                              unsigned short serial) override;
    void OnCheckThreshold(const std::string& id, const std::string& name, float value,
                          int kind) override;
    void OnAOReport(const std::string& id, float value) override;
    bool OnBatchCheckThreshold(const std::vector<rule_value>& rules) override;
    void OnSaveDeviceHistory(const unsigned char* data, unsigned int length) override;
    int OnDeviceIoControl(int code, const void* in, int inLength, void* out, int outLength,
                          int outReturned) override;

private:
    void Record(HostCall call);

    mutable std::mutex mutex_;
    std::vector<HostCall> calls_;
};

// A controller carrying a new recording observer.
struct RecordingHost {
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
    std::shared_ptr<HMQController> controller = std::make_shared<HMQController>(observer);
};

}  // namespace vardex::testing
