#pragma once

#include <map>
#include <string>

#include <json/value.h>

#include "record_device/threshold_entry.h"

namespace vardex {

using ThresholdMap = std::map<std::string, ThresholdEntry>;

// Mode 5: empties the four threshold maps and rebuilds them from
// "thresholdSetting". Every entry object with a non-empty "ID" and
// "SignalName" gives each of its complete kinds (Up, Up2, Low, Low2) to the
// map of that kind under its signal name; the entry whose member name sorts
// later wins. Logs nothing. Throws Json::LogicError for a field that is an
// object or an array; entries stored before stay.
void LoadThresholdSettings(const Json::Value& config, ThresholdMap& up, ThresholdMap& up2,
                           ThresholdMap& low, ThresholdMap& low2);

}  // namespace vardex
