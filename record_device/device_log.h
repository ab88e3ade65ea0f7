#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace vardex {

// Where a device's diagnostic lines go: standard output, one whole line per
// event, each starting with a prefix that names the device. Every device of
// a process shares the one standard output, so a line that did not say
// whose it is could not be told from its neighbours'. The prefix is made of
// what the host itself handed the device, so a host attributes a line by
// comparing its start with the prefix it can work out for each device:
//
//   "device 3 (192.0.2.10:502): "  after Init: the device number, the peer
//   "device 3 (no peer): "         after Init, without a peer to poll
//   "device (before Init): "       before Init: nothing names it yet
//
// The device number comes first because it is the one part the host
// guarantees unique within its process (two devices may share a peer).
class DeviceLog {
public:
    DeviceLog() = default;
    DeviceLog(const DeviceLog&) = delete;
    DeviceLog& operator=(const DeviceLog&) = delete;

    // What Init handed the device; the lines from now on carry it. Safe
    // while other threads write lines.
    void Identify(unsigned number, const std::string& peerAddress, std::uint16_t peerPort);

    // Writes the prefix, line and a line end in one write, flushed at once
    // so that the line survives a crash of the host right after: two writes
    // per line would let other threads' lines run into it.
    void Line(const std::string& line) const;

    std::string Prefix() const;

private:
    mutable std::mutex mutex_;  // guards prefix_: Init may come while lines are written
    std::string prefix_ = "device (before Init): ";
};

// The prefix of a device's lines after Init with that number and peer
// (peerAddress empty: no peer).
std::string DeviceLogPrefix(unsigned number, const std::string& peerAddress,
                            std::uint16_t peerPort);

}  // namespace vardex
