#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "host/hmq_controller.h"
#include "host/host_observer.h"
#include "tests/support/host_calls.h"

namespace vardex::testing {

// What a RecordingObserver keeps of the calls it sees.
enum class Keeping {
    // Every call, typed, in call order. Any thread may call.
    EveryCall,
    // For each service the number of calls and the last one: a run of
    // thousands of rounds keeps no more than the first. Any thread may call.
    LastCalls,
    // For each service the number of calls, and nothing else, without a
    // lock: a benchmark would measure anything more. One thread at a time.
    Counts,
};

// The host's side of every service a device calls, kept for the test to
// look at afterwards, with answers as configured.
class RecordingObserver : public HostObserver {
public:
    explicit RecordingObserver(Keeping keeping = Keeping::EveryCall) : keeping_(keeping) {}

    // Every call so far, and those of one service (Keeping::EveryCall).
    std::vector<HostCall> Calls() const;
    template <typename T>
    std::vector<T> CallsOf() const;
    // The service name of every call so far, in order.
    std::vector<std::string> Services() const;

    // Calls of service T so far, whatever is kept.
    template <typename T>
    std::uint64_t Count() const;
    // CheckThresholdBool calls with their state raised, unless keeping
    // only counts.
    std::uint64_t RaisedAlarms() const;
    // The last call of service T; nothing when keeping only counts.
    template <typename T>
    std::optional<T> Last() const;

    // Forgets every call and count.
    void Clear();

    // Answers.
    bool batchResult = false;
    int initSettingResult = 1;
    int ioctlResult = 0;
    // Runs after a call is kept and before the service returns, never under
    // the observer's own lock, so that it may call back into the device on
    // any thread; may throw to stand for a failing host service. Not run
    // when keeping only counts.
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
    // When keeping only counts: counts the call and says so, and the
    // service keeps nothing more.
    template <typename T>
    bool OnlyCounted() {
        if (keeping_ != Keeping::Counts) return false;
        ++counts_[ServiceIndex<T>()];
        return true;
    }
    // Out of line, so that counting the calls a round makes 570 of sets up
    // nothing that keeping one needs.
    [[gnu::noinline]] void KeepCheckThresholdBool(int level, const std::string& signalId,
                                                  const std::string& alarmId,
                                                  const std::string& name,
                                                  const std::string& message, bool state,
                                                  unsigned short serial);
    void Keep(HostCall call);

    const Keeping keeping_;
    mutable std::mutex mutex_;
    std::vector<HostCall> calls_;
    std::array<std::uint64_t, kServiceCount> counts_{};
    std::uint64_t raised_ = 0;
    std::array<std::optional<HostCall>, kServiceCount> last_;
};

template <typename T>
std::vector<T> RecordingObserver::CallsOf() const {
    std::vector<T> matching;
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const HostCall& call : calls_)
        if (const T* typed = std::get_if<T>(&call)) matching.push_back(*typed);
    return matching;
}

template <typename T>
std::uint64_t RecordingObserver::Count() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return counts_[ServiceIndex<T>()];
}

template <typename T>
std::optional<T> RecordingObserver::Last() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::optional<HostCall>& last = last_[ServiceIndex<T>()];
    if (!last) return std::nullopt;
    return std::get<T>(*last);
}

// A controller carrying a new recording observer: what a device's Init takes.
struct RecordingHost {
    explicit RecordingHost(Keeping keeping = Keeping::EveryCall)
        : observer(std::make_shared<RecordingObserver>(keeping)),
          controller(std::make_shared<HMQController>(observer)) {}

    std::shared_ptr<RecordingObserver> observer;
    std::shared_ptr<HMQController> controller;
};

}  // namespace vardex::testing
