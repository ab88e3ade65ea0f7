#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "record_device/signal_file.h"
#include "record_device/threshold_entry.h"
#include "record_device/threshold_setting_reader.h"

// Everything settings loading gives a record device, made current as one
// unit: a round completion takes the settings once, at its start, and works
// with them to its end, whatever loads in the meantime.
//
// Once current, a settings object does not change, with one exception: the
// alarm-active flags inside the threshold entries, which the mode-5 checks
// keep from round to round. They are written only under the device's
// checkMutex_, hence the mutable maps.
struct RecordDeviceSettings {
    std::int32_t b_mode_ = 1;  // operating mode: 1, 3, 5 or anything else (no checks)
    std::map<std::string, std::string> signalIdMap_;
    std::map<std::string, std::string> signalNameMap_;
    AlarmSignalIdMap alarmSignalIdMap_;  // alarm name -> alarm signal id
    mutable ThresholdMap upThresholdMap_;
    mutable ThresholdMap up2ThresholdMap_;
    mutable ThresholdMap lowThresholdMap_;
    mutable ThresholdMap low2ThresholdMap_;
    AiSignalMap aiSignalMap_;  // analog signal name -> (signal id, display name)
};
