#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/host_observer.h"
#include "tools/host/alarm_service.h"
#include "tools/host/event_log.h"
#include "tools/host/history_store.h"

namespace vardex::host {

// The reference host's side of every service the device calls: each call
// becomes an event, alarm reports go to the alarm service, stored records to
// the history store.
class ReferenceObserver : public HostObserver {
public:
    ReferenceObserver(EventLog& events, AlarmService& alarms, HistoryStore& history)
        : events_(events), alarms_(alarms), history_(history) {}

    // The data id stored with each record (the device's DataId()).
    void SetDataId(std::uint32_t dataId) { dataId_ = dataId; }
    // Records published since the last call.
    unsigned TakePublished();

    int OnInitSetting(const Json::Value& config) override;
    void OnSendSP(int dataId, const unsigned char* data, unsigned int length, bool final) override;
    void OnReset() override;
    void OnCheckThresholdBool(int level, const std::string& signalId, const std::string& alarmId,
                              const std::string& name, const std::string& message, bool state,
                              unsigned short serial) override;
    void OnCheckThreshold(const std::string& id, const std::string& name, float value, int kind) override;
    void OnAOReport(const std::string& id, float value) override;
    bool OnBatchCheckThreshold(const std::vector<rule_value>& rules) override;
    void OnSaveDeviceHistory(const unsigned char* data, unsigned int length) override;
    int OnDeviceIoControl(int code, const void* in, int inLength, void* out, int outLength,
                          int outReturned) override;

private:
    EventLog& events_;
    AlarmService& alarms_;
    HistoryStore& history_;
    std::uint32_t dataId_ = 0;
    unsigned published_ = 0;
};

}  // namespace vardex::host
