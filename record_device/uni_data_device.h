#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <json/value.h>

#include "record_device/device_clock.h"
#include "record_device/record_device_settings.h"
#include "record_device/threshold_entry.h"

// The record-device base between the host's device base and a concrete
// device: it owns the device's data record and settings and implements what
// every record device does with them (round completion, cache loading,
// settings loading, analog checks). The concrete device fills the record and
// supplies the digital alarm table.
//
// Data is a byte-packed record with a 4-byte data-id header member `dataId`
// and a 7-byte time-stamp member `stamp`. DataId is the id the record is
// published under.
//
// The device lives in the host's process and calls the host back from
// inside its own entries, and the host may call in again from inside any
// of its services, on the same thread or through a thread it waits for. So
// the device never calls the host while it holds a lock of its own:
//
// - stateMutex_ guards the record, dataReady_, lastUpdate_, which settings
//   are current and the queue of records waiting for completion. It is held
//   for copies and assignments only.
// - checkMutex_ guards the analog state: the alarm-active flags of the
//   threshold entries and the host's change-report settings. Held to work
//   out one check's new state, released before the host hears of it.
// - loadMutex_ keeps settings loads one after another. Held while a load
//   reads the signal file and builds the new settings, which calls nobody.
//
// Completions run one after another, in the order their records replaced
// the record, on whichever thread finds none running: a thread that brings
// a record while another completion runs (another thread's, or its own
// further up the stack) queues it and returns; the running thread completes
// it next.
template <typename Data, typename Base, int DataId>
class UniDataDevice : public Base {
public:
    UniDataDevice() { std::memset(static_cast<void*>(&data_), 0, sizeof data_); }
    ~UniDataDevice() override = default;

    UniDataDevice(const UniDataDevice&) = delete;
    UniDataDevice& operator=(const UniDataDevice&) = delete;

    // Makes the record current: stamps, publishes, checks and stores it.
    // Runs after every complete polling round and every cache load. Called
    // from outside a completion, it completes the record as it stands.
    void RoundDone() override;

    // Exactly one record's bytes replace the record, then round completion
    // runs as after a polling round; returns 1, or 0 (nothing changed).
    // While another completion runs, the record is handed to it; when too
    // many records already wait, the load is refused (0).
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

    // How many records may wait for completion while one completes. Polling
    // rounds are not started, and cache loads are refused, beyond it.
    static constexpr std::size_t kMaxWaitingRecords = 8;

protected:
    // Mode 5: compares each signal of one threshold map with its current
    // value, keeps the alarm state in the entry, reports every compared signal.
    void CheckSignalThresholdMap(std::map<std::string, ThresholdEntry>& thresholds, bool upper);
    // Mode 1: reports the value under signalId when the host's change-report
    // settings say it moved enough or waited long enough; 1 when reported.
    int CheckAOReport(const std::string& checkId, const std::string& signalId, float value);

    // The settings in force now (b_mode_ and the maps, record_device_settings.h).
    std::shared_ptr<const RecordDeviceSettings> CurrentSettings() const;
    // Loads settings as settings loading does: a copy of the current ones,
    // changed by edit, made current in one step.
    void EditSettings(const std::function<void(RecordDeviceSettings&)>& edit);

    // What the completion running on this thread works with: its record and
    // its settings. Outside a completion: the record and the settings now.
    const Data& CompletionRecord() const;
    std::shared_ptr<const RecordDeviceSettings> CompletionSettings() const;

    // For a concrete device's polling round. Copies the bytes [begin, end)
    // of source over the same bytes of the record, without completing it.
    void OverwriteRecord(const unsigned char* source, std::size_t begin, std::size_t end);
    // The same copy (none when source is null) and the record queued for
    // completion, in one step; then completes it, unless a completion is
    // running, which then completes it. refuseWhenFull: nothing is copied or
    // queued, and false returned, when kMaxWaitingRecords already wait.
    bool CompleteRecord(const unsigned char* source, std::size_t begin, std::size_t end,
                        bool refuseWhenFull);
    // Whether as many records wait for completion as may.
    bool CompletionBacklogFull() const;
    // lastUpdate_, read under the lock that completion writes it under.
    boost::posix_time::ptime LastUpdate() const;

    // Tests set the time here before the device is used.
    void SetClock(std::shared_ptr<const vardex::DeviceClock> clock) { clock_ = std::move(clock); }
    const vardex::DeviceClock& Clock() const { return *clock_; }

    // A copy of the settings in force, alarm flags included.
    RecordDeviceSettings CopyOfCurrentSettings() const;

    Data data_;
    mutable std::mutex checkMutex_;
    Json::Value values_;  // current values keyed by signal name; completions only

    mutable std::mutex stateMutex_;

private:
    // A record waiting for completion, and then being completed.
    struct Completion {
        Data record;
        std::uint64_t generation;  // of the record, when it replaced data_
        std::shared_ptr<const RecordDeviceSettings> settings;  // taken when it starts
    };

    // Steps 1 to 12 of a completion, on the running thread.
    void Complete(Completion& completion);
    // Completes queued records until none is left, unless another call
    // already does. Rethrows the first exception of a completion, after the
    // others have run.
    void CompleteQueuedRecords();
    // Whether as many records wait as may; stateMutex_ held.
    bool WaitingFull() const { return waiting_.size() >= kMaxWaitingRecords; }
    // Whether this thread is in the completion loop's call of RoundDone.
    bool CompletingOnThisThread() const;
    void MakeCurrent(RecordDeviceSettings settings);
    // Mode 1: finds the signal file, reads it, stores it into settings.
    void LoadSignalFile(std::uint32_t dataId, RecordDeviceSettings& settings);

    std::shared_ptr<const RecordDeviceSettings> settings_ =
        std::make_shared<const RecordDeviceSettings>();
    std::shared_ptr<const vardex::DeviceClock> clock_ =
        std::make_shared<const vardex::DeviceClock>();
    std::mutex loadMutex_;

    // Under stateMutex_.
    std::uint64_t recordGeneration_ = 0;  // counts replacements of data_
    std::deque<Completion> waiting_;
    bool completing_ = false;  // a thread runs the completion loop
    std::thread::id completingThread_;
    bool dispatching_ = false;  // the loop is calling RoundDone for current_
    // The completion running now; the completing thread's alone.
    std::optional<Completion> current_;
};

#include "record_device/analog_checks.h"
#include "record_device/cache_loading.h"
#include "record_device/record_completion.h"
#include "record_device/round_completion.h"
#include "record_device/settings_loading.h"
