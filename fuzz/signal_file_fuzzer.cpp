// The signal file through InitSetting in mode 1: the bytes become
// ./ini/5156.ini, then a cache load runs round completion over whatever
// the file configured (alarm table and analog walk).
#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/property_tree/exceptions.hpp>
#include <json/value.h>

#include "fuzz/fuzz_support.h"
#include "tests/support/temp_dir.h"

using namespace vardex::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The signal file is searched relative to the working directory; it
    // goes at exit with everything in it.
    static const vardex::testing::TempWorkDir workDir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WriteSignalFile(data, size);

    const FuzzHost host;
    FuzzDevice device(host);
    Json::Value config(Json::objectValue);
    config["appSetting"]["b_mode"] = 1;
    try {
        device.InitSetting(config);
    } catch (const boost::property_tree::ptree_error&) {
        // The reader's and the tree's errors (ini_parser_error, ptree_bad_path)
        // reach the host by design; whatever was stored before them stays.
    }

    device.nextValues = ValuesFor(device, data, size);
    const std::vector<unsigned char> record = SampleRecord();
    Expect(device.LoadFromCache(record.data(), static_cast<int>(record.size())) == 1,
           "cache load accepted");
    Expect(host.Published() == 1 && host.Stored() == 1, "one record published and stored");
    Expect(host.LastStored() == host.LastPublished(), "the stored record is the published one");
    Expect(device.ruleValues_.empty(), "rule values cleared after round completion");
    Expect(
        host.observer->Count<vardex::testing::CheckThresholdBool>() == ConfiguredAlarmCount(device),
        "one report per configured alarm point");
    return 0;
}
