#include "record_device/device_log.h"

#include <iostream>

namespace vardex {

std::string DeviceLogPrefix(unsigned number, const std::string& peerAddress,
                            std::uint16_t peerPort) {
    const std::string peer =
        peerAddress.empty() ? std::string("no peer") : peerAddress + ":" + std::to_string(peerPort);
    return "device " + std::to_string(number) + " (" + peer + "): ";
}

void DeviceLog::Identify(unsigned number, const std::string& peerAddress, std::uint16_t peerPort) {
    std::string prefix = DeviceLogPrefix(number, peerAddress, peerPort);
    const std::lock_guard<std::mutex> lock(mutex_);
    prefix_.swap(prefix);
}

void DeviceLog::Line(const std::string& line) const {
    std::string whole = Prefix();
    whole += line;
    whole += '\n';
    std::cout.write(whole.data(), static_cast<std::streamsize>(whole.size()));
    std::cout.flush();
}

std::string DeviceLog::Prefix() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return prefix_;
}

}  // namespace vardex
