// The configuration JSON through InitSetting in every mode: the bytes are
// parsed as JSON and handed over as they are, then again with "b_mode"
// forced to 1, 3, 5 and a mode without settings of its own, all to one
// device, as a host reloading its settings would. After each call a cache
// load runs round completion over the settings then in force.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/property_tree/exceptions.hpp>
#include <json/reader.h>
#include <json/value.h>

#include "fuzz/fuzz_support.h"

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

void CompleteRound(FuzzDevice& device, HostRecorder& host, const std::uint8_t* data, std::size_t size) {
    device.values = ValuesFor(device, data, size);
    const int published = host.published;
    const std::vector<unsigned char> record = SampleRecord();
    Expect(device.LoadFromCache(record.data(), static_cast<int>(record.size())) == 1, "cache load accepted");
    Expect(host.published == published + 1 && host.stored == host.published, "one record published and stored");
    Expect(device.ruleValues_.empty(), "rule values cleared after round completion");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterPrivateWorkDir();
    WriteSignalFile(reinterpret_cast<const std::uint8_t*>(kSignalFile), sizeof kSignalFile - 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json::Value config;
    {
        const Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        const char* text = reinterpret_cast<const char*>(data);
        try {
            if (!reader->parse(text, text + size, &config, nullptr)) return 0;
        } catch (const Json::Exception&) {
            return 0;  // nested deeper than the reader goes: no configuration to hand over
        }
    }

    const auto host = std::make_shared<HostRecorder>();
    FuzzDevice device(host);
    LoadSettings(device, config);
    CompleteRound(device, *host, data, size);

    const int otherMode = size > 0 ? static_cast<int>(data[0]) - 128 : 2;
    for (const int mode : {1, 3, 5, otherMode == 1 || otherMode == 3 || otherMode == 5 ? 0 : otherMode}) {
        const Json::Value forced = WithMode(config, mode);
        LoadSettings(device, forced);
        Expect(device.CurrentSettings()->b_mode_ == mode, "b_mode_ follows the configuration");
        CompleteRound(device, *host, data, size);
    }
    return 0;
}
