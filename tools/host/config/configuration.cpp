#include "tools/host/config/configuration.h"

#include <cctype>
#include <memory>
#include <stdexcept>

#include <json/reader.h>

#include "host/device_setting.h"
#include "tools/host/config/input_file.h"
#include "tools/host/config/json_text_checks.h"
#include "tools/host/config/known_members.h"

namespace vardex::host {
namespace {

// The parser's message, which spans lines, on one line.
std::string OneLine(const std::string& text) {
    std::string line;
    bool space = false;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            space = !line.empty();
            continue;
        }
        if (space) line.push_back(' ');
        space = false;
        line.push_back(c);
    }
    return line;
}

}  // namespace

Json::Value ReadJsonObject(const std::string& path, const std::string& what) {
    const std::string text = ReadInputFile(path, what);
    const std::string named = what + " " + path;
    RequireUtf8(text, named);
    Json::CharReaderBuilder builder;
    // Of a member given twice the reader keeps the last without a word.
    builder["rejectDupKeys"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value config;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &config, &errors);
    } catch (const Json::Exception& e) {
        // The reader throws instead of failing when it gives up, on nesting
        // deeper than its stack limit.
        errors = e.what();
    }
    const std::string repeated = parsed ? std::string() : RepeatedMember(errors);
    if (!repeated.empty()) throw std::runtime_error(named + ": " + repeated);
    if (!parsed) throw std::runtime_error(named + " is not JSON: " + OneLine(errors));
    if (!config.isObject()) throw std::runtime_error(named + " is not a JSON object");
    return config;
}

Json::Value ReadConfiguration(const std::string& path) {
    const Json::Value config = ReadJsonObject(path, "configuration");
    const std::string named = "configuration " + path;
    try {
        ReadHostDeviceSetting(config);
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(named + ": " + e.what() + MisspeltHostMembers(config));
    }
    return config;
}

}  // namespace vardex::host
