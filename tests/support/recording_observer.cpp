/*
 * Records each host service call as a generic HostCall tagged with an op string, flattening its
 * arguments into texts, doubles, bytes, a flag, JSON or rules in a fixed order per service. Every
 * service builds the call and hands it to Record, which appends under the mutex and then runs
 * onCall outside it; the readers work on a copy taken under the same mutex. Two ops differ from
 * the service names: "Batch" and "History".
 */
#include "tests/support/recording_observer.h"

#include <utility>

namespace vardex::testing {

std::vector<HostCall> RecordingObserver::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<HostCall> RecordingObserver::CallsOf(const std::string& op) const {
    std::vector<HostCall> matching;
    // Calls returns a fresh copy, so its entries can be moved out, and the filtering runs without
    // the lock.
    for (HostCall& call : Calls())
        if (call.op == op) matching.push_back(std::move(call));
    return matching;
}

std::vector<std::string> RecordingObserver::Ops() const {
    std::vector<std::string> ops;
    for (const HostCall& call : Calls()) ops.push_back(call.op);
    return ops;
}

void RecordingObserver::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the call list is cleared; the configured answers and onCall stay.
    calls_.clear();
}

void RecordingObserver::Record(HostCall call) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    // Outside the lock, so a callback may reenter the observer; the call is already kept when it
    // throws.
    if (onCall) onCall(call);
}

void RecordingObserver::OnInit(unsigned int number, const Json::Value& config) {
    HostCall call{"Init"};
    call.numbers = {static_cast<double>(number)};
    call.json = config;
    Record(std::move(call));
}

int RecordingObserver::OnInitSetting(const Json::Value& config) {
    HostCall call{"InitSetting"};
    call.json = config;
    Record(std::move(call));
    return initSettingResult;
}

void RecordingObserver::OnSendSP(int dataId, const unsigned char* data, unsigned int length,
                                 bool final) {
    HostCall call{"SendSP"};
    // numbers hold dataId, then the length: OnSendSP(7, data, 3, true) gives numbers {7, 3}, three
    // bytes and flag true.
    call.numbers = {static_cast<double>(dataId), static_cast<double>(length)};
    call.bytes.assign(data, data + length);
    call.flag = final;
    Record(std::move(call));
}

void RecordingObserver::OnReset() { Record(HostCall{"Reset"}); }

void RecordingObserver::OnCheckThresholdBool(int level, const std::string& signalId,
                                             const std::string& alarmId, const std::string& name,
                                             const std::string& message, bool state,
                                             unsigned short serial) {
    HostCall call{"CheckThresholdBool"};
    call.texts = {signalId, alarmId, name, message};
    // level comes before serial in numbers, while the four strings keep their argument order in
    // texts.
    call.numbers = {static_cast<double>(level), static_cast<double>(serial)};
    call.flag = state;
    Record(std::move(call));
}

void RecordingObserver::OnCheckThreshold(const std::string& id, const std::string& name,
                                         float value, int kind) {
    HostCall call{"CheckThreshold"};
    call.texts = {id, name};
    call.numbers = {static_cast<double>(value), static_cast<double>(kind)};
    Record(std::move(call));
}

void RecordingObserver::OnAOReport(const std::string& id, float value) {
    HostCall call{"AOReport"};
    call.texts = {id};
    call.numbers = {static_cast<double>(value)};
    Record(std::move(call));
}

bool RecordingObserver::OnBatchCheckThreshold(const std::vector<rule_value>& rules) {
    HostCall call{"Batch"};
    call.numbers = {static_cast<double>(rules.size())};
    call.rules = rules;
    Record(std::move(call));
    return batchResult;
}

void RecordingObserver::OnSaveDeviceHistory(const unsigned char* data, unsigned int length) {
    HostCall call{"History"};
    call.numbers = {static_cast<double>(length)};
    call.bytes.assign(data, data + length);
    Record(std::move(call));
}

int RecordingObserver::OnDeviceIoControl(int code, const void* in, int inLength, void* out,
                                         int outLength, int outReturned) {
    HostCall call{"DeviceIoControl"};
    call.numbers = {static_cast<double>(code), static_cast<double>(inLength),
                    static_cast<double>(outLength), static_cast<double>(outReturned)};
    // Input bytes are copied only when there is a buffer and a positive length; inLength itself is
    // kept in numbers either way, and flag records whether an output buffer was passed.
    if (in != nullptr && inLength > 0) {
        const auto* p = static_cast<const unsigned char*>(in);
        call.bytes.assign(p, p + inLength);
    }
    call.flag = out != nullptr;
    Record(std::move(call));
    return ioctlResult;
}

}  // namespace vardex::testing
