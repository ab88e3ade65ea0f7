#pragma once

#include <string>

#include <json/value.h>

namespace vardex::host {

// The device configuration from --config: a JSON object whose "peer" and
// "dataId" our host framework can use. Throws std::runtime_error, one line
// naming the file and the reason: the file cannot be read (input_file.h),
// is not JSON (the parser's whole message, also when the parser gives up on
// nesting too deep), is not an object, or has an unusable "peer" or "dataId".
Json::Value ReadConfiguration(const std::string& path);

// A file that holds one JSON object; what names it in the error ("site",
// "configuration"). Throws std::runtime_error, one line: the file cannot be
// read, is not JSON, or is not an object.
Json::Value ReadJsonObject(const std::string& path, const std::string& what);

}  // namespace vardex::host
