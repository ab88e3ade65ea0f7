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
    vardex::AlarmSignalIdMap alarmSignalIdMap_;  // alarm name -> alarm signal id
    mutable vardex::ThresholdMap upThresholdMap_;
    mutable vardex::ThresholdMap up2ThresholdMap_;
    mutable vardex::ThresholdMap lowThresholdMap_;
    mutable vardex::ThresholdMap low2ThresholdMap_;
    vardex::AiSignalMap aiSignalMap_;  // analog signal name -> (signal id, display name)
};
