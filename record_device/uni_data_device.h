#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <json/value.h>

#include "record_device/completer.h"
#include "record_device/device_clock.h"
#include "record_device/record_device_settings.h"
#include "record_device/shared_names.h"
#include "record_device/threshold_entry.h"

// The record-device base between the host's device base and a concrete
// device: it owns the device's data record and settings and implements what
// every record device does with them (round completion, cache loading,
// settings loading, analog checks). The concrete device fills the record and
// supplies the digital alarm table.
//
// Data is a byte-packed record with a 4-byte data-id header member `dataId`
// and a 7-byte time-stamp member `stamp`. PublishedDataId is the id the
// record is published under; the host's DataId() is the configured id that
// goes into the header and names the signal file.
//
// The device lives in the host's process and calls the host back from
// inside its own entries, and the host may call in again from inside any
// of its services, on the same thread or through a thread it waits for. So
// the device never calls the host while it holds a lock of its own:
//
// - stateMutex_ guards the record, dataReady_, lastUpdate_, the steady time
//   of the last completion and which settings are current. Held for copies
//   and assignments only.
// - checkMutex_ guards the analog state: the threshold alarm flags and the
//   host's change-report settings. Held to work out one check's new state,
//   released before the host hears of it.
// - loadMutex_ keeps settings loads one after another. Held while a load
//   reads the signal file and builds the new settings, which calls nobody.
// - the completer's own lock (completer.h) orders the records; it is taken
//   before stateMutex_, never after.
template <typename Data, typename Base, int PublishedDataId>
class UniDataDevice : public Base {
public:
    // alarmNames: the alarm names every device of the process shares, which
    // the signal file's "ALARM" section then points at instead of copying;
    // null when the device has none.
    explicit UniDataDevice(const vardex::SharedNames* alarmNames = nullptr)
        : alarmNames_(alarmNames) {
        std::memset(static_cast<void*>(&data_), 0, sizeof data_);
    }
    ~UniDataDevice() override = default;

    UniDataDevice(const UniDataDevice&) = delete;
    UniDataDevice& operator=(const UniDataDevice&) = delete;

    // The host's slot: the record as it stands is completed like any other
    // (stamped, published, checked, stored). See record_handover.h.
    void RoundDone() override;

    // Exactly one record's bytes replace the record, then round completion
    // runs as after a polling round; returns 1, or 0 with nothing changed
    // (a wrong length, or, said in a line, too many records waiting).
    int LoadFromCache(const unsigned char* bytes, int length) override;
    using Base::LoadFromCache;

    // The digital alarm table, run by round completion; devices override it.
    virtual void RunCheckThreshold() {}
    // Fills values_ before the analog checks; empty unless a device has values.
    virtual void GenJsonData() {}

    // Stamps the data id into the record, takes the operating mode from
    // "appSetting"/"b_mode" and loads that mode's settings (mode 1: the
    // signal file, 3: signal maps, 5: threshold maps), then hands config to
    // the host base and returns its result. See settings_loading.h.
    int InitSetting(const Json::Value& config) override;

    // How many records may wait for completion while one completes: cache
    // loads are refused and polling rounds not started beyond it.
    static constexpr std::size_t kMaxWaitingRecords = 8;
    // How many records a call completes besides its own at most.
    static constexpr std::size_t kMaxOtherCompletions = 16;

protected:
    // Where a record came from, for the line that names a failed completion.
    enum class RecordSource { PollingRound, CacheLoad, RoundDoneCall };

    // One record on its way through completion.
    struct Completion {
        Data record;
        std::uint64_t generation;  // of the record, when it replaced data_
        RecordSource source;
        std::shared_ptr<const RecordDeviceSettings> settings;  // taken when it starts
        const char* service;  // the host service being called
    };
    using Outcome = typename vardex::Completer<Completion>::Outcome;

    // Mode 5: compares each signal of one threshold map with its current
    // value, keeps its alarm state, reports every compared signal.
    void CheckSignalThresholdMap(const std::map<std::string, ThresholdEntry>& thresholds,
                                 bool upper);
    // Mode 1: reports the value under signalId when the host's change-report
    // settings say it moved enough or waited long enough; 1 when reported.
    int CheckAOReport(const std::string& checkId, const std::string& signalId, float value);

    // The settings in force now (b_mode_ and the maps, record_device_settings.h).
    std::shared_ptr<const RecordDeviceSettings> CurrentSettings() const;
    // Loads settings as settings loading does: a copy of the current ones,
    // changed by edit, made current in one step.
    void EditSettings(const std::function<void(RecordDeviceSettings&)>& edit);

    // The completion running on this thread; throws std::logic_error
    // outside one.
    const Completion& CurrentCompletion() const;

    // For a concrete device's polling round. Copies the bytes [begin, end)
    // of source over the same bytes of the record, without completing it.
    void ReplaceRecordBytes(const unsigned char* source, std::size_t begin, std::size_t end);
    // The same copy and the record brought to completion, in one step
    // (record_handover.h).
    Outcome BringRecord(const unsigned char* source, std::size_t begin, std::size_t end,
                        RecordSource from);
    // Completes records left waiting by earlier calls, within the bound.
    void CompleteWaitingRecords() { completer_.CompleteWaiting(); }
    // Whether as many records wait for completion as may.
    bool CompletionBacklogFull() const { return completer_.Full(); }
    // Whole seconds since the last completion on the steady clock; none
    // before the first.
    std::optional<long long> RecordAgeSeconds() const;

    // Tests set the time here before the device is used.
    void SetClock(std::shared_ptr<const vardex::DeviceClock> clock) { clock_ = std::move(clock); }
    const vardex::DeviceClock& Clock() const { return *clock_; }

    Data data_;
    mutable std::mutex checkMutex_;
    Json::Value values_;  // current values keyed by signal name; completions only

    mutable std::mutex stateMutex_;

private:
    // Steps 1 to 12 of a completion, on the completing thread
    // (completion_steps.h).
    void Complete(Completion& completion);
    // A handed-over record's failure: one line, and the device's state as
    // if its bringer had completed it.
    void HandedOverFailed(const Completion& completion, std::exception_ptr failure);
    // What a failed completion of a polling round leaves: the device busy.
    void RoundFailed(RecordSource from);
    // Returns the settings replaced.
    std::shared_ptr<const RecordDeviceSettings> MakeCurrent(
        std::shared_ptr<const RecordDeviceSettings> settings);
    // Mode 1: finds the signal file, reads it, stores it into settings.
    void LoadSignalFile(std::uint32_t dataId, RecordDeviceSettings& settings);
    // The alarm flag of a threshold entry of the completion's settings;
    // checkMutex_ held.
    bool& ThresholdAlarmFlag(const Completion& completion, const ThresholdEntry& entry);

    const vardex::SharedNames* const alarmNames_;
    std::shared_ptr<const RecordDeviceSettings> settings_ =
        std::make_shared<const RecordDeviceSettings>();
    std::shared_ptr<const vardex::DeviceClock> clock_ =
        std::make_shared<const vardex::DeviceClock>();
    std::mutex loadMutex_;

    // Under stateMutex_.
    std::uint64_t recordGeneration_ = 0;  // counts replacements of data_
    std::optional<std::chrono::steady_clock::time_point> lastCompletion_;

    // The completion running now; the completing thread's alone.
    const Completion* completing_ = nullptr;

    // Under checkMutex_: the mode-5 alarm flags, per entry of the settings
    // they were worked out with. Settings made current start from the flags
    // they were loaded with.
    std::shared_ptr<const RecordDeviceSettings> alarmFlagsOf_;
    std::unordered_map<const ThresholdEntry*, bool> alarmFlags_;

    vardex::Completer<Completion> completer_{
        kMaxWaitingRecords, kMaxOtherCompletions, [this](Completion& c) { Complete(c); },
        [this](const Completion& c, std::exception_ptr e) { HandedOverFailed(c, std::move(e)); }};
};

#include "record_device/analog_checks.h"
#include "record_device/cache_loading.h"
#include "record_device/completion_steps.h"
#include "record_device/record_handover.h"
#include "record_device/settings_loading.h"
