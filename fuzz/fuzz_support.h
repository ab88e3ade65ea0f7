#pragma once

// What the fuzz targets share beyond the test support: the device as a
// target drives it, what its settings configure, a sample record, the
// signal file from fuzz bytes, and the check that turns a broken property
// into a crash that libFuzzer keeps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "tests/support/device_probe.h"
#include "tests/support/recording_host.h"

namespace vardex::fuzz {

// Prints what broke and aborts, so that libFuzzer saves the input.
[[noreturn]] void Fail(const std::string& what);

inline void Expect(bool holds, const char* what) {
    if (!holds) Fail(what);
}

// A host for one device: the count and the last call of each service.
// Nothing it answers makes the device fail.
struct FuzzHost : testing::RecordingHost {
    FuzzHost() : testing::RecordingHost(testing::Keeping::LastCalls) {}

    std::uint64_t Published() const { return observer->Count<testing::SendSP>(); }
    std::uint64_t Stored() const { return observer->Count<testing::SaveDeviceHistory>(); }
    // The last record published and stored; checks that it went out whole,
    // under data id 5156.
    std::vector<unsigned char> LastPublished() const;
    std::vector<unsigned char> LastStored() const;
};

// The device as a fuzz target drives it: initialised with the host's
// controller, data id 5156, no peer.
class FuzzDevice : public testing::DeviceProbe {
public:
    explicit FuzzDevice(const FuzzHost& host);

    // Every alarm point of the table given an id, as a complete signal file
    // would.
    void ConfigureEveryAlarm();
};

// A value for every signal that the device's settings name (analog map and
// threshold maps), taken in turn from `seed` bytes; a fixed value when there
// are none.
Json::Value ValuesFor(const FuzzDevice& device, const std::uint8_t* seed, std::size_t size);

// The alarm points of the table that the device's alarm map gives a
// non-empty id: the number of reports one round completion makes in mode 1.
std::uint64_t ConfiguredAlarmCount(const FuzzDevice& device);

// A record with every alarm flag of the table set in an alternating pattern.
std::vector<unsigned char> SampleRecord();

// Writes ./ini/5156.ini, the signal file a device with data id 5156 finds
// first.
void WriteSignalFile(const std::uint8_t* data, std::size_t size);

}  // namespace vardex::fuzz
