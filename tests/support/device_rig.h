#pragma once

#include <memory>

#include <json/value.h>

#include "tests/support/manual_clock.h"
#include "tests/support/recording_host.h"

namespace vardex::testing {

// A device attached to a recording host, on a clock the test moves: Init
// with config, then the host's record of calls cleared, so that a test sees
// only its own calls. Device is a device opened up for tests (DeviceProbe,
// ValuesDevice).
template <typename Device>
struct DeviceRig {
    explicit DeviceRig(const Json::Value& config = Json::Value(),
                       Keeping keeping = Keeping::EveryCall)
        : host(keeping) {
        device.SetClock(clock);
        device.Init(host.controller, 1, config);
        host.observer->Clear();
    }

    const std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    RecordingHost host;
    Device device;
};

}  // namespace vardex::testing
