#include "record_device/signal_map_setting.h"

#include <sstream>

namespace vardex {

namespace {

bool IsPresent(const Json::Value& field) { return !field.isNull(); }

// The host's maps are only read: a name they lack shows as 0.
template <typename Value>
Value Lookup(const std::map<std::string, Value>& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? Value() : found->second;
}

// One part of the composite id: the field's text, or empty with a line
// saying it is missing.
std::string IdPart(const Json::Value& entry, const char* field, std::uint32_t dataId,
                   const DeviceLog& log) {
    const Json::Value& value = entry[field];
    if (IsPresent(value)) return value.asString();
    log.Line(std::to_string(dataId) + " " + field + " is missing");
    return std::string();
}

}  // namespace

void LoadSignalMapSetting(const Json::Value& config, std::uint32_t dataId, const DeviceLog& log,
                          std::map<std::string, std::string>& signalIds,
                          std::map<std::string, std::string>& signalNames,
                          const std::map<std::string, int>& levels,
                          const std::map<std::string, float>& values) {
    log.Line("here 1");
    const Json::Value& settings = config["thresholdSetting"];
    if (!IsPresent(settings)) return;
    log.Line("here 2");

    // Members come in the byte-wise order of their names. An array's
    // elements have no name; looking one up by name is the JSON library's
    // error for a setting that is not an object.
    for (auto member = settings.begin(); member != settings.end(); ++member) {
        const std::string key = member.name();
        log.Line("here " + key);
        const Json::Value& entry = settings[key];
        if (!entry.isObject()) continue;

        const Json::Value& signalName = entry["SignalName"];
        if (IsPresent(signalName)) signalNames[key] = signalName.asString();

        std::string id = IdPart(entry, "NMAlarmID", dataId, log) + ";";
        id += IdPart(entry, "ID", dataId, log) + ";";
        id += IdPart(entry, "SignalNumber", dataId, log) + ";";

        std::ostringstream line;
        line << "corvane:" << key << ":" << id << " level:" << Lookup(levels, key)
             << " value:" << Lookup(values, key);
        log.Line(line.str());
        signalIds[key] = id;
    }
}

}  // namespace vardex
