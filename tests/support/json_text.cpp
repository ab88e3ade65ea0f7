/*
 * Parses a whole text into one JSON value with jsoncpp's default reader, turning both a reported
 * parse failure and a thrown reader exception into std::invalid_argument carrying the reader's
 * message.
 */
#include "tests/support/json_text.h"

#include <memory>
#include <stdexcept>
#include <string>

#include <json/reader.h>

namespace vardex::testing {

Json::Value ParseJson(std::string_view text) {
    const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    try {
        if (reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return value;
    } catch (const Json::Exception& e) {
        // Nesting deeper than the reader's limit throws instead of failing.
        errors = e.what();
    }
    throw std::invalid_argument("not JSON: " + errors);
}

}  // namespace vardex::testing
