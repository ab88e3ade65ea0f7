#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <json/value.h>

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
template <typename Data, typename Base, int DataId>
class UniDataDevice : public Base {
public:
    UniDataDevice() {
        std::memset(static_cast<void*>(&data_), 0, sizeof data_);
        b_mode_ = 1;
    }
    ~UniDataDevice() override = default;

    UniDataDevice(const UniDataDevice&) = delete;
    UniDataDevice& operator=(const UniDataDevice&) = delete;

    // Makes the record current: stamps, publishes, checks and stores it.
    // Runs after every complete polling round and every cache load.
    void RoundDone() override;

    // Exactly one record's bytes replace the record, then round completion
    // runs as after a polling round; returns 1, or 0 (nothing changed).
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

protected:
    // Mode 5: compares each signal of one threshold map with its current
    // value, keeps the alarm state in the entry, reports every compared signal.
    void CheckSignalThresholdMap(std::map<std::string, ThresholdEntry>& thresholds, bool upper);
    // Mode 1: reports the value under signalId when the host's change-report
    // settings say it moved enough or waited long enough; 1 when reported.
    int CheckAOReport(const std::string& checkId, const std::string& signalId, float value);

    Data data_;
    std::int32_t b_mode_ = 1;  // operating mode: 1, 3, 5 or anything else (no checks)
    std::map<std::string, std::string> signalIdMap_;
    std::map<std::string, std::string> signalNameMap_;
    std::map<std::string, std::string> alarmSignalIdMap_;  // alarm name -> alarm signal id
    std::map<std::string, ThresholdEntry> upThresholdMap_;
    std::map<std::string, ThresholdEntry> up2ThresholdMap_;
    std::map<std::string, ThresholdEntry> lowThresholdMap_;
    std::map<std::string, ThresholdEntry> low2ThresholdMap_;
    // The analog step's lock: held while round completion walks aiSignalMap_
    // or the threshold maps and calls the host from inside that walk.
    std::mutex checkMutex_;
    Json::Value values_;  // current values keyed by signal name
    std::map<std::string, std::pair<std::string, std::string>> aiSignalMap_;  // name -> (id, display name)

    // The host may call one device from several threads. recordMutex_ keeps
    // the record and the settings consistent between them: it is held by
    // round completion for its whole run, by whatever replaces the record
    // (a polling round's final copy, a cache load) together with the round
    // completion that follows, and by settings loading while it writes the
    // settings members. So a record is never published mixed from two
    // sources, and settings never change in the middle of a round's checks.
    // Recursive, because a cache load or a polling round holds it across the
    // round completion it runs. checkMutex_ is only ever taken inside it.
    //
    // Settings loading (InitSetting) may run while rounds run on other
    // threads. It reads and parses the signal file without the lock, then
    // takes it for each write: the data-id header, b_mode_, and each mode's
    // maps as one unit (mode 1: "AI" and "ALARM" together; mode 3: the whole
    // walk, with the host's level and value maps; mode 5: emptying and
    // refilling all four threshold maps). Anything reading b_mode_ or the
    // maps outside round completion takes recordMutex_ too.
    mutable std::recursive_mutex recordMutex_;

    // Bumped, under recordMutex_, whenever alarmSignalIdMap_ is written, so
    // that the alarm table can resolve its points once per change instead of
    // once per round.
    std::uint64_t alarmSignalIdMapVersion_ = 0;

private:
    // Mode 1: finds the signal file, reads it, stores it under recordMutex_.
    void LoadSignalFile(std::uint32_t dataId);
};

#include "record_device/analog_checks.h"
#include "record_device/cache_loading.h"
#include "record_device/round_completion.h"
#include "record_device/settings_loading.h"
