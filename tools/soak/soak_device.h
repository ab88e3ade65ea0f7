#pragma once

#include <cstdint>
#include <string>

#include "tests/support/device_probe.h"
#include "tests/support/recording_host.h"

namespace vardex::soak {

// The cabinet device polling one peer in mode 1, every alarm point
// configured, handing its calls to host; its state opened up for the checks
// after each round.
class SoakDevice : public testing::DeviceProbe {
public:
    SoakDevice(const testing::RecordingHost& host, const std::string& address, std::uint16_t port);
};

}  // namespace vardex::soak
