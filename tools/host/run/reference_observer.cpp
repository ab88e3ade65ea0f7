/*
 * Receives one cabinet's plugin callbacks, turns them into event lines, feeds alarms and history,
 * and keeps running totals in delivery_. Whether the EventLog keeps publish, reset, check_bool,
 * batch and history events is asked once in the constructor and cached; init_setting, check,
 * ao_report and ioctl lines are written without that test. TakeDelivery hands out what has
 * gathered since its previous call and starts fresh totals. A record goes through writer_ when one
 * is set and is otherwise saved at once to the HistoryStore.
 */
#include "tools/host/run/reference_observer.h"

#include <optional>
#include <utility>

namespace vardex::host {

ReferenceObserver::ReferenceObserver(EventLog& events, AlarmService& alarms, HistoryStore& history,
                                     std::string cabinet)
    : events_(events),
      alarms_(alarms),
      history_(history),
      cabinet_(std::move(cabinet)),
      keepsPublish_(events.Keeps("publish")),
      keepsReset_(events.Keeps("reset")),
      keepsCheckBool_(events.Keeps("check_bool")),
      keepsBatch_(events.Keeps("batch")),
      keepsHistory_(events.Keeps("history")) {}

DeviceDelivery ReferenceObserver::TakeDelivery() {
    // The alarm ids reported since the previous take are attached before the totals are swapped
    // out, so each delivery carries the ids of its own span.
    delivery_.reportedIds = alarms_.TakeReportedIds();
    return std::exchange(delivery_, DeviceDelivery{});
}

int ReferenceObserver::OnInitSetting(const Json::Value&) {
    events_.Write(EventLine("init_setting"));
    return 1;
}

void ReferenceObserver::OnSendSP(int dataId, const unsigned char* data, unsigned int length,
                                 bool final) {
    ++delivery_.published;
    // Only the latest record is kept, while published counts every send.
    delivery_.record.assign(data, data + length);
    if (!keepsPublish_) return;
    EventLine line("publish");
    line.Add("dataId", dataId).Add("length", length).Add("final", final);
    if (events_.WithRecords()) line.Add("record", Hex(data, length));
    events_.Write(line);
}

void ReferenceObserver::OnReset() {
    if (keepsReset_) events_.Write(EventLine("reset"));
}

void ReferenceObserver::OnCheckThresholdBool(int level, const std::string& signalId,
                                             const std::string& alarmId, const std::string& name,
                                             const std::string& message, bool state,
                                             unsigned short serial) {
    // The alarm is reported whether or not check_bool events are kept; only the event line depends
    // on that, and when kept it is written before the report.
    if (!keepsCheckBool_) {
        alarms_.Report(signalId, alarmId, name, message, state);
        return;
    }
    CheckBoolEvent(level, signalId, alarmId, name, message, state, serial);
    alarms_.Report(signalId, alarmId, name, message, state);
}

void ReferenceObserver::CheckBoolEvent(int level, const std::string& signalId,
                                       const std::string& alarmId, const std::string& name,
                                       const std::string& message, bool state,
                                       unsigned short serial) {
    Json::Value texts(Json::arrayValue);
    // The four texts go into the array in a fixed order: signalId, alarmId, name, message.
    for (const std::string* text : {&signalId, &alarmId, &name, &message}) texts.append(*text);
    events_.Write(EventLine("check_bool")
                      .Add("level", level)
                      .Add("texts", texts)
                      .Add("state", state)
                      .Add("seq", serial));
}

void ReferenceObserver::OnCheckThreshold(const std::string& id, const std::string& name,
                                         float value, int kind) {
    events_.Write(
        EventLine("check").Add("id", id).Add("name", name).Add("value", value).Add("kind", kind));
}

void ReferenceObserver::OnAOReport(const std::string& id, float value) {
    events_.Write(EventLine("ao_report").Add("id", id).Add("value", value));
}

// The batch changed something when any alarm point of the round was raised
// or cleared: the queued analog rules carry values, not alarm states, in
// our host.
bool ReferenceObserver::OnBatchCheckThreshold(const std::vector<rule_value>& rules) {
    // TakeChanged is called even when batch events are filtered out, so the value returned to the
    // plugin does not depend on the filter.
    const bool changed = alarms_.TakeChanged();
    if (keepsBatch_)
        events_.Write(EventLine("batch")
                          .Add("count", static_cast<Json::UInt64>(rules.size()))
                          .Add("result", changed));
    return changed;
}

void ReferenceObserver::OnSaveDeviceHistory(const unsigned char* data, unsigned int length) {
    // The record's hex only for a history event that is written.
    std::string hex = events_.WithRecords() && keepsHistory_ ? Hex(data, length) : std::string();
    std::optional<StoreResult> result;
    if (writer_ != nullptr) {
        // Said once the record's transaction ended, on the writer's thread.
        result =
            writer_->Queue(HistoryStore::Pending{dataId_, cabinet_, {data, data + length}},
                           [this, length, hex, told = queued_ ? queued_() : HistoryWriter::Done()](
                               const StoreResult& stored) {
                               HistoryEvent(length, stored, hex);
                               if (told) told(stored);
                           });
        // An empty result means the writer accepted the record for later: it is counted as queued,
        // and its history event comes from the callback instead.
        if (!result) {
            ++delivery_.queued;
            return;
        }
    } else {
        result = history_.Save(dataId_, cabinet_, data, length);
    }
    // The stored and notStored counts change only on an immediate result, and only the latest
    // failure reason is kept.
    if (result->stored) ++delivery_.stored;
    if (!result->stored) {
        ++delivery_.notStored;
        delivery_.storeFailure = result->failure;
    }
    HistoryEvent(length, *result, hex);
}

void ReferenceObserver::HistoryEvent(unsigned int length, const StoreResult& result,
                                     const std::string& hex) {
    if (!keepsHistory_) return;
    EventLine line("history");
    line.Add("length", length).Add("stored", result.stored);
    if (!result.stored) line.Add("reason", result.failure);
    if (events_.WithRecords()) line.Add("record", hex);
    events_.Write(line);
}

int ReferenceObserver::OnDeviceIoControl(int code, const void*, int inLength, void*, int outLength,
                                         int outReturned) {
    events_.Write(EventLine("ioctl")
                      .Add("code", code)
                      .Add("inLength", inLength)
                      .Add("outLength", outLength)
                      .Add("outReturned", outReturned));
    // Every ioctl is answered with 0 once its event line is written.
    return 0;
}

}  // namespace vardex::host
