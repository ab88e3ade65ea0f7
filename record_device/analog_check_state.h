#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "host/hmq_v_device.h"
#include "record_device/device_clock.h"
#include "record_device/guarded.h"
#include "record_device/record_device_settings.h"
#include "record_device/threshold_entry.h"

namespace vardex {

// What the analog checks carry from round to round: the mode-5 alarm flags,
// and the host's change-report settings as the mode-1 reports move them on.
// Each call works out one check's new state under the lock and returns it;
// the caller tells the host afterwards, with the lock released, since the
// host may call back into the device from its service.
//
// The flags live apart from the settings, which do not change once current.
// Settings made current start over from the flags they were loaded with
// (false), as a reload rebuilds the maps.
class AnalogCheckState {
public:
    // Mode 5: the alarm state of entry, one of settings' threshold entries,
    // after value.
    bool NextThresholdState(const std::shared_ptr<const RecordDeviceSettings>& settings,
                            const ThresholdEntry& entry, bool upper, float value);

    // Mode 1: whether the value of signalId is due for a change report
    // under reports (the host's settings by signal id); when it is, it is
    // noted as reported now. A signal reports under the settings of its
    // check id until it has settings of its own: the first report copies
    // them, history included.
    bool TakeChangeReport(std::map<std::string, HMQVDevice::BAOSetting>& reports,
                          const std::string& checkId, const std::string& signalId, float value,
                          const DeviceClock& clock);

    // For tests: the lock held for the caller's scope, or whether another
    // thread could take it now. Inline, so that nothing of them reaches a
    // program that does not call them.
    std::unique_lock<std::mutex> HoldForTests() const { return std::unique_lock(mutex_); }
    bool FreeForTests() const { return FreeForAnotherThread(mutex_); }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const RecordDeviceSettings> flagsOf_;
    std::unordered_map<const ThresholdEntry*, bool> flags_;
};

}  // namespace vardex
