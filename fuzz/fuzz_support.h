#pragma once

// What the fuzz targets share: a host that records what the device hands
// it, the device with the members a target checks opened up, a private
// working directory for signal files, and the check that turns a broken
// property into a crash that libFuzzer keeps.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "device/vardex306m_3.h"
#include "host/hmq_controller.h"
#include "host/host_observer.h"

namespace vardex::fuzz {

// Prints what broke and aborts, so that libFuzzer saves the input.
[[noreturn]] void Fail(const std::string& what);

inline void Expect(bool holds, const char* what) {
    if (!holds) Fail(what);
}

// Counts the host calls of one device and keeps the last record published
// and stored. Nothing it answers makes the device fail.
class HostRecorder : public HostObserver {
public:
    void OnSendSP(int dataId, const unsigned char* data, unsigned int length, bool final) override;
    void OnCheckThresholdBool(int level, const std::string& signalId, const std::string& alarmId,
                              const std::string& name, const std::string& message, bool state,
                              unsigned short serial) override;
    void OnSaveDeviceHistory(const unsigned char* data, unsigned int length) override;
    int OnDeviceIoControl(int code, const void* in, int inLength, void* out, int outLength,
                          int outReturned) override;

    int published = 0;
    int stored = 0;
    std::vector<unsigned char> lastPublished;
    std::vector<unsigned char> lastStored;
    int alarmReports = 0;
    int alarmsRaised = 0;
    int ioctls = 0;
    int lastOutReturned = 0;  // as the device passed it to the host
};

// The device as a fuzz target drives it. GenJsonData hands round completion
// the numeric values set in `values`, so that the analog checks of modes 1
// and 5 compare something (the cabinet device has no values of its own).
class FuzzDevice : public vardex306m_3 {
public:
    // Initialised with a controller whose observer is `host`, data id 5156,
    // no peer.
    explicit FuzzDevice(const std::shared_ptr<HostRecorder>& host);

    void GenJsonData() override;

    // Every alarm point of the table given an id, as a complete signal file
    // would.
    void ConfigureEveryAlarm();

    Json::Value values;  // object of numbers, by signal name

    using vardex306m_3::controlState_;
    using vardex306m_3::CurrentSettings;
    using vardex306m_3::data_;
    using vardex306m_3::lastUpdate_;
    using vardex306m_3::modbusCtx_;
    using vardex306m_3::peerAddress_;
    using vardex306m_3::peerPort_;
    using vardex306m_3::pollBusy_;
    using vardex306m_3::ruleValues_;

private:
    std::shared_ptr<HMQController> controller_;
};

// A value for every signal that the device's settings name (analog map and
// threshold maps), taken in turn from `seed` bytes; a fixed value when there
// are none.
Json::Value ValuesFor(const FuzzDevice& device, const std::uint8_t* seed, std::size_t size);

// The alarm points of the table that the device's alarm map gives a
// non-empty id: the number of reports one round completion makes in mode 1.
int ConfiguredAlarmCount(const FuzzDevice& device);

// A record with every alarm flag of the table set in an alternating pattern.
std::vector<unsigned char> SampleRecord();

// Makes a new directory under $TMPDIR (or /tmp) with an "ini" directory in
// it, and makes it the working directory of the process, where the device
// looks for its signal file. Removed, with the signal file, at exit.
void EnterPrivateWorkDir();

// Writes ./ini/5156.ini, the signal file a device with data id 5156 finds
// first.
void WriteSignalFile(const std::uint8_t* data, std::size_t size);

}  // namespace vardex::fuzz
