#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/vardex306m_3.h"
#include "host/hmq_controller.h"
#include "host/host_observer.h"

namespace vardex::soak {

// Counts what the device hands the host and keeps the last record
// published and stored, in buffers that stop growing after the first round.
class SoakHost : public HostObserver {
public:
    void OnSendSP(int dataId, const unsigned char* data, unsigned int length, bool final) override;
    void OnCheckThresholdBool(int level, const std::string& signalId, const std::string& alarmId,
                              const std::string& name, const std::string& message, bool state,
                              unsigned short serial) override;
    void OnSaveDeviceHistory(const unsigned char* data, unsigned int length) override;

    long published = 0;
    long stored = 0;
    long alarmReports = 0;
    long alarmsRaised = 0;
    std::vector<unsigned char> lastPublished;
    std::vector<unsigned char> lastStored;
};

// The cabinet device polling one peer, with every alarm point configured,
// and the state a soak checks after each round opened up.
class SoakDevice : public vardex306m_3 {
public:
    SoakDevice(const std::shared_ptr<SoakHost>& host, const std::string& address, std::uint16_t port);

    bool BusyFlagClear() const { return pollBusy_ == 0; }
    bool ConnectionReleased() const { return modbusCtx_ == nullptr; }
    boost::posix_time::ptime LastUpdate() const { return lastUpdate_; }

private:
    std::shared_ptr<HMQController> controller_;
};

}  // namespace vardex::soak
