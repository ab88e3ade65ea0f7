// The signal file through InitSetting in mode 1: the bytes become
// ./ini/5156.ini, then a cache load runs round completion over whatever
// the file configured (alarm table and analog walk).
#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/property_tree/exceptions.hpp>
#include <json/value.h>

#include "fuzz/fuzz_support.h"

using namespace vardex::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterPrivateWorkDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WriteSignalFile(data, size);

    const auto host = std::make_shared<HostRecorder>();
    FuzzDevice device(host);
    Json::Value config(Json::objectValue);
    config["appSetting"]["b_mode"] = 1;
    try {
        device.InitSetting(config);
    } catch (const boost::property_tree::ptree_error&) {
        // The reader's and the tree's errors (ini_parser_error, ptree_bad_path)
        // reach the host by design; whatever was stored before them stays.
    }

    device.values = ValuesFor(device, data, size);
    const std::vector<unsigned char> record = SampleRecord();
    Expect(device.LoadFromCache(record.data(), static_cast<int>(record.size())) == 1, "cache load accepted");
    Expect(host->published == 1 && host->stored == 1, "one record published and stored");
    Expect(device.ruleValues_.empty(), "rule values cleared after round completion");
    Expect(host->alarmReports == ConfiguredAlarmCount(device), "one report per configured alarm point");
    return 0;
}
