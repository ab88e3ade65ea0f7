#pragma once

#include <atomic>
#include <cstdint>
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
    DeviceLog();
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
    // Long enough for any device number and dotted IPv4 peer with its port,
    // held in the device itself: a line a round costs no allocation.
    static constexpr std::size_t kPrefixSize = 64;
    // Copies the prefix out; returns its length.
    std::size_t CopyPrefix(char* to) const;

    // Guards the prefix, which Init may change while lines are written.
    // Only ever held to copy these bytes: a spin costs less than a mutex
    // in every device.
    mutable std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
    std::uint8_t length_ = 0;
    char prefix_[kPrefixSize];
};

// The prefix of a device's lines after Init with that number and peer
// (peerAddress empty: no peer).
std::string DeviceLogPrefix(unsigned number, const std::string& peerAddress,
                            std::uint16_t peerPort);

}  // namespace vardex
