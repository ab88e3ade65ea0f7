#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

#include "hmq_api.h"

// The members of a device configuration that the host itself reads:
//   "peer": {"address": "192.0.2.10", "port": 502}   Modbus TCP peer (port 502 when left out)
//   "dataId": 5156                                    what DataId() returns
// Without "peer" the address is empty and the device does not poll.
struct HMQ_API HostDeviceSetting {
    std::string peerAddress;
    std::uint16_t peerPort = 0;
    std::uint32_t dataId = 5156;
};

// Throws std::invalid_argument with a one-line reason when "peer" is not an
// object, its address is not a dotted IPv4 address (the Modbus TCP client
// takes nothing else), its port is not a whole number from 1 to 65535, or
// "dataId" is not a whole number that fits in 32 bits.
HMQ_API HostDeviceSetting ReadHostDeviceSetting(const Json::Value& config);
