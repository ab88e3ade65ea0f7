#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/host_observer.h"
#include "tools/host/cabinet/reported_ids.h"
#include "tools/host/history/history_store.h"
#include "tools/host/history/history_writer.h"
#include "tools/host/output/event_log.h"
#include "tools/host/run/alarm_service.h"

namespace vardex::host {

// What the device handed the host since the last look: records published,
// the last of them, how storing went, the alarm points it reported.
struct DeviceDelivery {
    unsigned published = 0;
    std::vector<unsigned char> record;  // the last record published
    unsigned stored = 0;  // records the history stored
    unsigned notStored = 0;
    unsigned queued = 0;  // records handed to a history writer, not yet told
    std::string storeFailure;  // SQLite's reason for the last record not stored
    ReportedIds reportedIds;  // alarm name to the alarm id it was reported under
};

// The reference host's side of every service the device calls: each call
// becomes an event, alarm reports go to the alarm service, stored records to
// the history store. Nothing here throws into the device: a record the
// history cannot store is said so in its event and in the round's line.
class ReferenceObserver : public HostObserver {
public:
    // cabinet: the name its history rows carry; empty for the one cabinet
    // of --config.
    ReferenceObserver(EventLog& events, AlarmService& alarms, HistoryStore& history,
                      std::string cabinet = "");

    // The data id stored with each record (the device's DataId()).
    void SetDataId(std::uint32_t dataId) { dataId_ = dataId; }
    // What arrived since the last call.
    DeviceDelivery TakeDelivery();
    // A site's: records go through the writer, which says on its own thread
    // how storing each went, to the history event and to what queued(),
    // called as the record is queued, returns.
    void SetWriter(HistoryWriter* writer, std::function<HistoryWriter::Done()> queued) {
        writer_ = writer;
        queued_ = std::move(queued);
    }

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
    EventLog& events_;
    AlarmService& alarms_;
    HistoryStore& history_;
    const std::string cabinet_;
    std::uint32_t dataId_ = 0;
    DeviceDelivery delivery_;
    HistoryWriter* writer_ = nullptr;
    std::function<HistoryWriter::Done()> queued_;
    // Which events are written, asked once: the device calls in hundreds a round.
    const bool keepsPublish_;
    const bool keepsReset_;
    const bool keepsCheckBool_;
    const bool keepsBatch_;
    const bool keepsHistory_;

    void HistoryEvent(unsigned int length, const StoreResult& result, const std::string& hex);
    // Apart from the check itself, which a round makes hundreds of.
    void CheckBoolEvent(int level, const std::string& signalId, const std::string& alarmId,
                        const std::string& name, const std::string& message, bool state,
                        unsigned short serial);
};

}  // namespace vardex::host
