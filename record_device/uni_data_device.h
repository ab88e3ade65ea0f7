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
#include <type_traits>

#include <json/value.h>

#include "host/hmq_socket_device.h"
#include "record_device/analog_check_state.h"
#include "record_device/completer.h"
#include "record_device/device_clock.h"
#include "record_device/device_log.h"
#include "record_device/guarded.h"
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
// Its member definitions are in two parts of this header: the record's way
// from whoever brings it through completion to the host
// (uni_data_device_completion.inc) and what the host hands the device:
// Init and settings loading (uni_data_device_settings.inc). Its components are classes of their
// own: the completer (completer.h), the analog checks' state (analog_check_state.h) and the
// settings loader (settings_loader.h).
//
// The device lives in the host's process and calls the host back from
// inside its own entries, and the host may call in again from inside any
// of its services, on the same thread or through a thread it waits for. So
// the device never calls the host while it holds a lock of its own:
//
// - the state lock (state_) guards the record, dataReady_, lastUpdate_, the
//   steady time of the last completion and which settings are current. Held
//   for copies and assignments only.
// - the analog checks' lock (analog_check_state.h) guards the mode-5 alarm
//   flags and the host's change-report settings. Held to work out one
//   check's new state, released before the host hears of it.
// - loadMutex_ keeps settings loads one after another. Held while a load
//   reads the signal file and builds the new settings, which calls nobody.
// - the completer's own lock (completer.h) orders the records; it is taken
//   before the state lock, never after.
template <typename Data, typename Base, int PublishedDataId>
class UniDataDevice : public Base {
public:
    // alarmNames: the alarm names every device of the process shares, which
    // the signal file's "ALARM" section then points at instead of copying;
    // null when the device has none.
    explicit UniDataDevice(const vardex::SharedNames* alarmNames = nullptr)
        : alarmNames_(alarmNames) {}
    ~UniDataDevice() override = default;

    UniDataDevice(const UniDataDevice&) = delete;
    UniDataDevice& operator=(const UniDataDevice&) = delete;

    // The host's slot: the record as it stands is completed like any other
    // (stamped, published, checked, stored).
    void RoundDone() override;

    // Exactly one record's bytes replace the record, then round completion
    // runs as after a polling round; returns 1, or 0 with nothing changed
    // (a wrong length, or, said in a line, too many records waiting).
    int LoadFromCache(const unsigned char* bytes, int length) override;
    using Base::LoadFromCache;

    // The digital alarm table, run by round completion; devices override it.
    virtual void RunCheckThreshold() {}
    // Fills CompletionValues() before the analog checks; empty unless a
    // device has values.
    virtual void GenJsonData() {}

    // Hands everything on to the host base, then names the device in its
    // lines by the number and the peer (device_log.h), also when the host
    // base refused the configuration.
    int Init(std::weak_ptr<HMQController> controller, unsigned int number,
             const Json::Value& config) override;

    // Stamps the data id into the record, takes the operating mode from
    // "appSetting"/"b_mode" and loads that mode's settings (mode 1: the
    // signal file, 3: signal maps, 5: threshold maps), then hands config to
    // the host base and returns its result.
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
        // The record is copied in whole, not zeroed first and then copied.
        Completion(const Data& from, std::uint64_t generationOf, RecordSource sourceOf)
            : generation(generationOf), source(sourceOf) {
            std::memcpy(static_cast<void*>(&record), &from, sizeof record);
        }

        Data record;
        std::uint64_t generation;  // of the record, when it replaced the device's
        RecordSource source;
        std::shared_ptr<const RecordDeviceSettings> settings;  // taken when it starts
        const char* service = "";  // the host service being called
    };
    using RecordCompleter =
        vardex::Completer<Completion, UniDataDevice, kMaxWaitingRecords, kMaxOtherCompletions>;
    using Outcome = typename RecordCompleter::Outcome;

    // Mode 5: compares each signal of one threshold map with its current
    // value, keeps its alarm state, reports every compared signal.
    void CheckSignalThresholdMap(const std::map<std::string, ThresholdEntry>& thresholds,
                                 bool upper);
    // Mode 1: reports the value under signalId when the host's change-report
    // settings say it moved enough or waited long enough; 1 when reported.
    int CheckAOReport(const std::string& checkId, const std::string& signalId, float value);

    // The settings in force now (b_mode_ and the maps, record_device_settings.h).
    std::shared_ptr<const RecordDeviceSettings> CurrentSettings() const;

    // The completion running on this thread; throws std::logic_error
    // outside one.
    const Completion& CurrentCompletion() const;
    // The current values keyed by signal name, for GenJsonData to fill and
    // the analog checks to read; throws std::logic_error outside a
    // completion running on this thread, the only one that may touch them.
    Json::Value& CompletionValues();

    // For a concrete device's polling round. Copies length bytes from bytes
    // over the record's, from offset at on, without completing it.
    void ReplaceRecordBytes(const unsigned char* bytes, std::size_t at, std::size_t length);
    // The same copy and the record brought to completion, in one step.
    Outcome BringRecord(const unsigned char* bytes, std::size_t at, std::size_t length,
                        RecordSource from);
    // Completes records left waiting by earlier calls, within the bound;
    // returns whether as many records as may still wait then.
    bool CompleteWaitingRecords() { return completer_.CompleteWaiting(); }
    // Whether a record has been completed (the host's dataReady_).
    bool DataReady() const;
    // Whole seconds since the last completion on the steady clock; none
    // before the first.
    std::optional<long long> RecordAgeSeconds() const;

    // Where the device's lines go; named at Init.
    vardex::DeviceLog& Log() { return log_; }

    // Tests set the time here before the device is used.
    void SetClock(std::shared_ptr<const vardex::DeviceClock> clock) { clock_ = std::move(clock); }
    const vardex::DeviceClock& Clock() const { return *clock_; }

    // Hooks for tests, for state no entry of the host reads: the record as
    // it stands, the values the last completion left, whether another
    // thread could take the state lock or the analog checks' lock now, and
    // the latter held for the caller's scope. EditSettingsForTests makes
    // settings current as a load does (a copy of the current ones, changed
    // by edit), for set-ups that a configuration would take long to spell.
    void EditSettingsForTests(const std::function<void(RecordDeviceSettings&)>& edit);
    Data RecordForTests() const { return state_.Lock()->record; }
    const Json::Value& ValuesForTests() const { return values_; }
    bool StateLockFreeForTests() const { return state_.Free(); }
    bool CheckLockFreeForTests() const { return analogState_.FreeForTests(); }
    std::unique_lock<std::mutex> HoldCheckLockForTests() const {
        return analogState_.HoldForTests();
    }

private:
    // What the state lock guards, besides the host's dataReady_ and
    // lastUpdate_.
    struct State {
        State() { std::memset(static_cast<void*>(&record), 0, sizeof record); }
        Data record;
        std::uint64_t generation = 0;  // counts replacements of the record
        std::optional<std::chrono::steady_clock::time_point> lastCompletion;
        std::shared_ptr<const RecordDeviceSettings> settings =
            std::make_shared<const RecordDeviceSettings>();
    };

    // Copies length bytes from bytes over the record's from offset at: a
    // new record.
    static void CopyIntoRecord(State& state, const unsigned char* bytes, std::size_t at,
                               std::size_t length);
    // The completer calls Complete and HandedOverFailed.
    friend RecordCompleter;

    // The seven steps of a completion, on the completing thread.
    void Complete(Completion& completion);
    // One step of a completion, under the name of the host service it calls:
    // a failure of a handed-over record is reported under it.
    template <typename Step>
    static void InService(Completion& completion, const char* service, Step&& step) {
        completion.service = service;
        step();
    }
    // A handed-over record's failure: one line, and the device's state as
    // if its bringer had completed it.
    void HandedOverFailed(const Completion& completion, std::exception_ptr failure);
    // What a failed completion of a polling round leaves: the device busy.
    void RoundFailed(RecordSource from);
    // Returns the settings replaced.
    std::shared_ptr<const RecordDeviceSettings> MakeCurrent(
        std::shared_ptr<const RecordDeviceSettings> settings);

    const vardex::SharedNames* const alarmNames_;
    vardex::Guarded<State> state_;
    vardex::AnalogCheckState analogState_;
    Json::Value values_;  // the completing thread's alone
    std::shared_ptr<const vardex::DeviceClock> clock_ =
        std::make_shared<const vardex::DeviceClock>();
    std::mutex loadMutex_;

    // The completion running now; the completing thread's alone.
    const Completion* completing_ = nullptr;

    RecordCompleter completer_{*this};

    // Last: its bytes need no alignment, so a concrete device's first
    // members take the room after it instead of padding.
    vardex::DeviceLog log_;
};

#include "record_device/uni_data_device_completion.inc"
#include "record_device/uni_data_device_settings.inc"
