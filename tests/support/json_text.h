#pragma once

#include <string_view>

#include <json/value.h>

namespace vardex::testing {

// The JSON value the text holds, read with the JSON library's default
// settings (comments allowed). Throws std::invalid_argument with the
// reader's reason when the text is not JSON or nests deeper than the
// reader goes.
Json::Value ParseJson(std::string_view text);

}  // namespace vardex::testing
