#include "record_device/threshold_setting_reader.h"

#include <iterator>

#include "record_device/setting_numbers.h"

namespace vardex {

namespace {

bool IsPresent(const Json::Value& field) { return !field.isNull(); }

// The four kinds, in the order they are read: two upper limits, then two
// lower ones. The code ends the identifier of every threshold of the kind.
struct ThresholdKind {
    const char* valueField;
    const char* recoveryField;
    const char* levelField;
    const char* code;
};

constexpr ThresholdKind kKinds[] = {
    {"UpValue", "UpReconverValue", "UpAlarmLevel", "001"},
    {"Up2Value", "Up2ReconverValue", "Up2AlarmLevel", "002"},
    {"LowValue", "LowReconverValue", "LowAlarmLevel", "003"},
    {"Low2Value", "Low2ReconverValue", "Low2AlarmLevel", "004"},
};

// One kind of one entry: stored only when its three fields are present and
// non-empty, replacing whatever the map held for the signal.
void ReadThresholdSetting(const Json::Value& entry, const std::string& signalName,
                          const std::string& id, const std::string& valueField,
                          const std::string& recoveryField, const std::string& levelField,
                          const std::string& code, ThresholdMap& map) {
    const Json::Value& value = entry[valueField];
    const Json::Value& recovery = entry[recoveryField];
    const Json::Value& level = entry[levelField];
    if (!IsPresent(value) || !IsPresent(recovery) || !IsPresent(level)) return;

    const std::string valueText = value.asString();
    if (valueText.empty()) return;
    const std::string recoveryText = recovery.asString();
    if (recoveryText.empty()) return;
    const std::string levelText = level.asString();
    if (levelText.empty()) return;

    map[signalName] = ThresholdEntry(id + code, AtofClamped(valueText), AtofClamped(recoveryText),
                                     false, AtoiClamped(levelText));
}

}  // namespace

void LoadThresholdSettings(const Json::Value& config, ThresholdMap& up, ThresholdMap& up2,
                           ThresholdMap& low, ThresholdMap& low2) {
    ThresholdMap* const maps[] = {&up, &up2, &low, &low2};  // in the order of kKinds
    for (ThresholdMap* map : maps) map->clear();

    const Json::Value& settings = config["thresholdSetting"];
    if (!settings.isObject()) return;

    // The member names only order the entries; later names win.
    for (const Json::Value& entry : settings) {
        if (!entry.isObject()) continue;
        const Json::Value& idField = entry["ID"];
        if (!IsPresent(idField)) continue;
        const std::string id = idField.asString();
        if (id.empty()) continue;
        const Json::Value& nameField = entry["SignalName"];
        if (!IsPresent(nameField)) continue;
        const std::string signalName = nameField.asString();
        if (signalName.empty()) continue;

        for (std::size_t k = 0; k < std::size(kKinds); ++k)
            ReadThresholdSetting(entry, signalName, id, kKinds[k].valueField,
                                 kKinds[k].recoveryField, kKinds[k].levelField, kKinds[k].code,
                                 *maps[k]);
    }
}

}  // namespace vardex
