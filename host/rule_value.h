#pragma once

#include <string>

#include "hmq_api.h"

// One analog check queued by HMQVDevice::CheckThreshold during round
// completion; the batch call hands the whole queue to the host's alarm
// service at the end of the round.
struct HMQ_API rule_value {
    std::string id;  // signal id the value was checked under
    std::string name;  // display name
    float value = 0.0f;
    int kind = 0;  // check kind as passed by the device (1: analog)
};
