/*
 * Keeps the host service calls a device makes as typed HostCall variants under a mutex, and
 * returns the configured answers. Each service first asks OnlyCounted whether only counts are
 * kept; if so, it bumps the counter for its alternative and stops. Otherwise it builds the typed
 * call and hands it to Keep, the one place that updates the counts, the raised-alarm total, the
 * last call per service and, in EveryCall mode, the full list. Readers copy under the same lock.
 */
#include "tests/support/recording_host.h"

#include <utility>

namespace vardex::testing {
namespace {

// Copies length bytes from data; a null pointer gives an empty block whatever the length.
std::vector<unsigned char> Bytes(const void* data, std::size_t length) {
    if (data == nullptr) return {};
    const auto* bytes = static_cast<const unsigned char*>(data);
    return std::vector<unsigned char>(bytes, bytes + length);
}

}  // namespace

std::vector<HostCall> RecordingObserver::Calls() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<std::string> RecordingObserver::Services() const {
    std::vector<std::string> names;
    // The names come from a copy taken by Calls, so the lock is not held while they are built.
    for (const HostCall& call : Calls()) names.push_back(ServiceName(call));
    return names;
}

std::uint64_t RecordingObserver::RaisedAlarms() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return raised_;
}

void RecordingObserver::Clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    counts_.fill(0);
    raised_ = 0;
    last_.fill(std::nullopt);
}

void RecordingObserver::Keep(HostCall call) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // call.index() is the position of its alternative in HostCall, the same slot that
        // ServiceIndex<T>() picks in OnlyCounted and Count.
        ++counts_[call.index()];
        if (const auto* check = std::get_if<CheckThresholdBool>(&call);
            check != nullptr && check->state)
            ++raised_;
        last_[call.index()] = call;
        if (keeping_ == Keeping::EveryCall) calls_.push_back(call);
    }
    // onCall runs after the lock is released, so a callback that calls back into the device, and
    // through it this observer, cannot deadlock on the non-recursive mutex; if it throws, the call
    // is already kept.
    if (onCall) onCall(call);
}

void RecordingObserver::OnInit(unsigned int number, const Json::Value& config) {
    if (OnlyCounted<Init>()) return;
    Keep(Init{number, config});
}

int RecordingObserver::OnInitSetting(const Json::Value& config) {
    // Services with an answer still return their configured answer when only counts are kept.
    if (!OnlyCounted<InitSetting>()) Keep(InitSetting{config});
    return initSettingResult;
}

void RecordingObserver::OnSendSP(int dataId, const unsigned char* data, unsigned int length,
                                 bool final) {
    if (OnlyCounted<SendSP>()) return;
    Keep(SendSP{dataId, Bytes(data, length), final});
}

void RecordingObserver::OnReset() {
    if (OnlyCounted<Reset>()) return;
    Keep(Reset{});
}

void RecordingObserver::OnCheckThresholdBool(int level, const std::string& signalId,
                                             const std::string& alarmId, const std::string& name,
                                             const std::string& message, bool state,
                                             unsigned short serial) {
    if (OnlyCounted<CheckThresholdBool>()) return;
    KeepCheckThresholdBool(level, signalId, alarmId, name, message, state, serial);
}

void RecordingObserver::KeepCheckThresholdBool(int level, const std::string& signalId,
                                               const std::string& alarmId, const std::string& name,
                                               const std::string& message, bool state,
                                               unsigned short serial) {
    Keep(CheckThresholdBool{level, signalId, alarmId, name, message, state, serial});
}

void RecordingObserver::OnCheckThreshold(const std::string& id, const std::string& name,
                                         float value, int kind) {
    if (OnlyCounted<CheckThreshold>()) return;
    Keep(CheckThreshold{id, name, value, kind});
}

void RecordingObserver::OnAOReport(const std::string& id, float value) {
    if (OnlyCounted<AOReport>()) return;
    Keep(AOReport{id, value});
}

bool RecordingObserver::OnBatchCheckThreshold(const std::vector<rule_value>& rules) {
    if (!OnlyCounted<BatchCheckThreshold>()) Keep(BatchCheckThreshold{rules});
    return batchResult;
}

void RecordingObserver::OnSaveDeviceHistory(const unsigned char* data, unsigned int length) {
    if (OnlyCounted<SaveDeviceHistory>()) return;
    Keep(SaveDeviceHistory{Bytes(data, length)});
}

int RecordingObserver::OnDeviceIoControl(int code, const void* in, int inLength, void* out,
                                         int outLength, int outReturned) {
    if (!OnlyCounted<DeviceIoControl>()) {
        // A negative inLength copies no bytes but is kept as passed: inLength -1 gives an empty
        // input and inLength -1.
        const std::size_t inBytes = inLength > 0 ? static_cast<std::size_t>(inLength) : 0;
        Keep(DeviceIoControl{code, Bytes(in, inBytes), inLength, out != nullptr, outLength,
                             outReturned});
    }
    return ioctlResult;
}

}  // namespace vardex::testing
