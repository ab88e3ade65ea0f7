// The configuration JSON through InitSetting in every mode: the bytes are
// parsed as JSON and handed over as they are, then again with "b_mode"
// forced to 1, 3, 5 and a mode without settings of its own, all to one
// device, as a host reloading its settings would. After each call a cache
// load runs round completion over the settings then in force.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/property_tree/exceptions.hpp>
#include <json/value.h>

#include "fuzz/fuzz_support.h"
#include "tests/support/json_text.h"
#include "tests/support/temp_dir.h"

using namespace vardex::fuzz;

namespace {

// A valid signal file for the mode-1 calls: the fuzzed part is the JSON.
constexpr char kSignalFile[] =
    "[AI]\n"
    "cabinetMain1U1 = 5156010010001,U1\n"
    "cabinetMain1I1 = 5156010020001,I1\n"
    "short = 51560,too short to check\n"
    "[ALARM]\n"
    "列头柜#空调 第一主路U1上限 = 5156030010001,over\n"
    "空调#3 告警_风机12故障 = 5156040040083\n";

Json::Value WithMode(const Json::Value& config, int mode) {
    Json::Value forced = config.isObject() ? config : Json::Value(Json::objectValue);
    Json::Value& appSetting = forced["appSetting"];
    if (!appSetting.isObject()) appSetting = Json::Value(Json::objectValue);
    appSetting["b_mode"] = mode;
    return forced;
}

void LoadSettings(FuzzDevice& device, const Json::Value& config) {
    try {
        device.InitSetting(config);
    } catch (const Json::Exception&) {
        // The JSON library's errors (an object or array where a text is
        // read, a member lookup on an array) reach the host by design.
    } catch (const boost::property_tree::ptree_error&) {
        // The signal file's errors, the same.
    }
}

void CompleteRound(FuzzDevice& device, const FuzzHost& host, const std::uint8_t* data,
                   std::size_t size) {
    device.nextValues = ValuesFor(device, data, size);
    const std::uint64_t published = host.Published();
    const std::vector<unsigned char> record = SampleRecord();
    Expect(device.LoadFromCache(record.data(), static_cast<int>(record.size())) == 1,
           "cache load accepted");
    Expect(host.Published() == published + 1 && host.Stored() == host.Published(),
           "one record published and stored");
    Expect(host.LastStored() == host.LastPublished(), "the stored record is the published one");
    Expect(device.ruleValues_.empty(), "rule values cleared after round completion");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The signal file is searched relative to the working directory; it
    // goes at exit with everything in it.
    static const vardex::testing::TempWorkDir workDir;
    WriteSignalFile(reinterpret_cast<const std::uint8_t*>(kSignalFile), sizeof kSignalFile - 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json::Value config;
    try {
        config =
            vardex::testing::ParseJson(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::invalid_argument&) {
        return 0;  // not JSON, or nested deeper than the reader goes: no configuration to hand over
    }

    const FuzzHost host;
    FuzzDevice device(host);
    LoadSettings(device, config);
    CompleteRound(device, host, data, size);

    const int otherMode = size > 0 ? static_cast<int>(data[0]) - 128 : 2;
    for (const int mode :
         {1, 3, 5, otherMode == 1 || otherMode == 3 || otherMode == 5 ? 0 : otherMode}) {
        const Json::Value forced = WithMode(config, mode);
        LoadSettings(device, forced);
        Expect(device.CurrentSettings()->b_mode_ == mode, "b_mode_ follows the configuration");
        CompleteRound(device, host, data, size);
    }
    return 0;
}
