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
// Once current, a settings object does not change. What the analog checks
// carry from round to round (the mode-5 alarm flags, the change-report
// state) lives in the device, apart from its settings.
struct RecordDeviceSettings {
    std::int32_t b_mode_ = 1;  // operating mode: 1, 3, 5 or anything else (no checks)
    std::map<std::string, std::string> signalIdMap_;
    std::map<std::string, std::string> signalNameMap_;
    vardex::AlarmSignalIdMap alarmSignalIdMap_;  // alarm name -> alarm signal id
    vardex::ThresholdMap upThresholdMap_;
    vardex::ThresholdMap up2ThresholdMap_;
    vardex::ThresholdMap lowThresholdMap_;
    vardex::ThresholdMap low2ThresholdMap_;
    vardex::AiSignalMap aiSignalMap_;  // analog signal name -> (signal id, display name)
};
