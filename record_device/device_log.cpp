#include "record_device/device_log.h"

#include <algorithm>
#include <cstring>
#include <iostream>

namespace vardex {
namespace {

// Holds a spin flag for the copy of a few bytes.
class SpinHold {
public:
    explicit SpinHold(std::atomic_flag& flag) : flag_(flag) {
        while (flag_.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~SpinHold() { flag_.clear(std::memory_order_release); }
    SpinHold(const SpinHold&) = delete;
    SpinHold& operator=(const SpinHold&) = delete;

private:
    std::atomic_flag& flag_;
};

constexpr char kBeforeInit[] = "device (before Init): ";

}  // namespace

std::string DeviceLogPrefix(unsigned number, const std::string& peerAddress,
                            std::uint16_t peerPort) {
    const std::string peer =
        peerAddress.empty() ? std::string("no peer") : peerAddress + ":" + std::to_string(peerPort);
    return "device " + std::to_string(number) + " (" + peer + "): ";
}

DeviceLog::DeviceLog() : length_(sizeof kBeforeInit - 1) {
    std::memcpy(prefix_, kBeforeInit, length_);
}

void DeviceLog::Identify(unsigned number, const std::string& peerAddress, std::uint16_t peerPort) {
    std::string prefix = DeviceLogPrefix(number, peerAddress, peerPort);
    // No dotted IPv4 address is this long; one that is cannot be polled
    // either, and its lines keep the number and the start of it.
    if (prefix.size() > kPrefixSize) prefix = prefix.substr(0, kPrefixSize - 6) + "...): ";
    const SpinHold hold(busy_);
    std::memcpy(prefix_, prefix.data(), prefix.size());
    length_ = static_cast<std::uint8_t>(prefix.size());
}

std::size_t DeviceLog::CopyPrefix(char* to) const {
    const SpinHold hold(busy_);
    std::memcpy(to, prefix_, length_);
    return length_;
}

void DeviceLog::Line(const std::string& line) const {
    // Most lines fit on the stack, the round's own always.
    char shortLine[256];
    std::string longLine;
    char* whole = shortLine;
    if (kPrefixSize + line.size() + 1 > sizeof shortLine) {
        longLine.resize(kPrefixSize + line.size() + 1);
        whole = longLine.data();
    }
    std::size_t size = CopyPrefix(whole);
    std::memcpy(whole + size, line.data(), line.size());
    size += line.size();
    whole[size++] = '\n';
    std::cout.write(whole, static_cast<std::streamsize>(size));
    std::cout.flush();
}

std::string DeviceLog::Prefix() const {
    char prefix[kPrefixSize];
    const std::size_t size = CopyPrefix(prefix);
    return std::string(prefix, size);
}

}  // namespace vardex
