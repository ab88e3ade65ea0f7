#include "record_device/settings_loader.h"

#include <optional>

#include <boost/property_tree/ptree.hpp>

#include "record_device/operating_mode.h"
#include "record_device/signal_file.h"
#include "record_device/signal_map_setting.h"
#include "record_device/threshold_setting_reader.h"

namespace vardex {

namespace {

// Mode 1: finds the signal file, reads it, stores it into settings.
void LoadSignalFile(const SettingsSources& sources, RecordDeviceSettings& settings) {
    const std::string path = FindSignalFile(sources.dataId, sources.deviceType, sources.log);
    sources.log.Line("parse ini/yaml filename:" + path);
    if (path.empty()) return;
    if (IsIniSignalFile(path)) {
        // The tree is built in place: a property tree has no move
        // constructor, and a copy of a full signal file costs more than
        // storing it.
        const boost::property_tree::ptree file = ReadSignalFile(path);
        StoreSignalSections(file, settings.aiSignalMap_, settings.alarmSignalIdMap_,
                            sources.alarmNames, sources.log);
    }
    LogAiSignals(sources.dataId, settings.aiSignalMap_, sources.log);
}

}  // namespace

void LoadOperatingMode(const Json::Value& config, std::uint32_t dataId, const DeviceLog& log,
                       RecordDeviceSettings& next) {
    const std::optional<std::int32_t> mode = ReadOperatingMode(config);
    if (!mode) return;
    next.b_mode_ = *mode;
    log.Line("InitSetting " + std::to_string(dataId) + " b_mode_:" + std::to_string(*mode));
}

void LoadModeSettings(const Json::Value& config, const SettingsSources& sources,
                      RecordDeviceSettings& next) {
    switch (next.b_mode_) {
        case 1: LoadSignalFile(sources, next); break;
        case 3:
            LoadSignalMapSetting(config, sources.dataId, sources.log, next.signalIdMap_,
                                 next.signalNameMap_, sources.levels, sources.values);
            break;
        case 5:
            LoadThresholdSettings(config, next.upThresholdMap_, next.up2ThresholdMap_,
                                  next.lowThresholdMap_, next.low2ThresholdMap_);
            break;
        default: break;
    }
}

}  // namespace vardex
