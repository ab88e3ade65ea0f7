#include "fuzz/fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>

#include "device/alarm_table.h"
#include "device/register_map.h"
#include "record_device/record_bytes.h"

namespace vardex::fuzz {

void Fail(const std::string& what) {
    std::cerr << "fuzz check failed: " << what << std::endl;
    std::abort();
}

void HostRecorder::OnSendSP(int dataId, const unsigned char* data, unsigned int length, bool final) {
    Expect(dataId == 5156, "published under data id 5156");
    Expect(length == kRecordSize, "published record is 3601 bytes");
    Expect(!final, "published with final false");
    ++published;
    lastPublished.assign(data, data + length);
}

void HostRecorder::OnCheckThresholdBool(int, const std::string&, const std::string&,
                                        const std::string&, const std::string&, bool state,
                                        unsigned short) {
    ++alarmReports;
    if (state) ++alarmsRaised;
}

void HostRecorder::OnSaveDeviceHistory(const unsigned char* data, unsigned int length) {
    Expect(length == kRecordSize, "stored record is 3601 bytes");
    ++stored;
    lastStored.assign(data, data + length);
}

int HostRecorder::OnDeviceIoControl(int, const void*, int, void*, int, int outReturned) {
    ++ioctls;
    lastOutReturned = outReturned;
    return 0;
}

FuzzDevice::FuzzDevice(const std::shared_ptr<HostRecorder>& host)
    : controller_(std::make_shared<HMQController>(host)) {
    Json::Value config(Json::objectValue);
    config["dataId"] = 5156;
    Init(controller_, 1, config);
}

void FuzzDevice::GenJsonData() {
    if (values.isObject()) values_ = values;
}

void FuzzDevice::ConfigureEveryAlarm() {
    static const std::map<std::string, std::string> everyAlarm = [] {
        std::map<std::string, std::string> ids;
        unsigned n = 0;
        for (const AlarmPoint& point : AlarmTable()) ids[point.name] = "51560300" + std::to_string(++n);
        return ids;
    }();
    EditSettings([](RecordDeviceSettings& settings) { settings.alarmSignalIdMap_ = everyAlarm; });
}

Json::Value ValuesFor(const FuzzDevice& device, const std::uint8_t* seed, std::size_t size) {
    std::set<std::string> names;
    const std::shared_ptr<const RecordDeviceSettings> settings = device.CurrentSettings();
    for (const auto& entry : settings->aiSignalMap_) names.insert(entry.first);
    for (const auto* map : {&settings->upThresholdMap_, &settings->up2ThresholdMap_, &settings->lowThresholdMap_,
                            &settings->low2ThresholdMap_})
        for (const auto& entry : *map) names.insert(entry.first);

    Json::Value values(Json::objectValue);
    std::size_t at = 0;
    for (const std::string& name : names) {
        float value = 230.5f;
        if (size >= sizeof value) {
            if (at + sizeof value > size) at = 0;
            std::memcpy(&value, seed + at, sizeof value);
            at += sizeof value;
        }
        values[name] = value;
    }
    return values;
}

int ConfiguredAlarmCount(const FuzzDevice& device) {
    const std::shared_ptr<const RecordDeviceSettings> settings = device.CurrentSettings();
    int count = 0;
    for (const AlarmPoint& point : AlarmTable()) {
        const auto found = settings->alarmSignalIdMap_.find(point.name);
        if (found != settings->alarmSignalIdMap_.end() && !found->second.empty()) ++count;
    }
    return count;
}

std::vector<unsigned char> SampleRecord() {
    vardex306m_3_Data_t record{};
    StoreLE32(RecordBytes(record), 5156);
    bool raise = true;
    for (const AlarmPoint& point : AlarmTable()) {
        StoreLE16(RecordBytes(record) + RecordOffset(point.reg), raise ? 1 : 0);
        raise = !raise;
    }
    return std::vector<unsigned char>(RecordBytes(record), RecordBytes(record) + sizeof record);
}

namespace {

std::string workDir;

void RemoveWorkDir() {
    if (workDir.empty()) return;
    std::remove((workDir + "/ini/5156.ini").c_str());
    rmdir((workDir + "/ini").c_str());
    rmdir(workDir.c_str());
}

}  // namespace

void EnterPrivateWorkDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vardex-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) Fail("cannot make a working directory under " + pattern);
    workDir = name.data();
    if (mkdir((workDir + "/ini").c_str(), 0700) != 0 || chdir(workDir.c_str()) != 0)
        Fail("cannot enter the working directory " + workDir);
    std::atexit(RemoveWorkDir);
}

void WriteSignalFile(const std::uint8_t* data, std::size_t size) {
    std::ofstream file("ini/5156.ini", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!file.flush()) Fail("cannot write ini/5156.ini");
}

}  // namespace vardex::fuzz
