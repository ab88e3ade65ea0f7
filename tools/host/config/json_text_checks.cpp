#include "tools/host/config/json_text_checks.h"

#include <cstddef>
#include <cstdio>
#include <regex>
#include <stdexcept>

#include "tools/common/utf8_text.h"
#include "tools/host/config/text_encoding.h"

namespace vardex::host {

void RequireUtf8(const std::string& text, const std::string& named) {
    const std::size_t bad = Utf8Length(text);
    if (bad == text.size()) return;
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t at = 0; at < bad; ++at)
        if (text[at] == '\n') {
            ++line;
            lineStart = at + 1;
        }
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(text[bad]));
    throw std::runtime_error(named + " is not UTF-8: its first byte that is not, " + byte +
                             ", is on line " + std::to_string(line) + ", column " +
                             std::to_string(bad - lineStart + 1) + " (offset " +
                             std::to_string(bad) + " in the file); it looks like " +
                             LikelyEncoding(text) + ": save it as UTF-8");
}

std::string RepeatedMember(const std::string& errors) {
    // "* Line 2, Column 3\n  Duplicate key: 'name'\n..."
    static const std::regex kRepeated(R"(^\* Line (\d+), Column (\d+)\s+Duplicate key: '(.*)'\n)");
    std::smatch found;
    if (!std::regex_search(errors, found, kRepeated)) return {};
    return "line " + found[1].str() + ", column " + found[2].str() + ": member \"" +
           found[3].str() + "\" is given twice in one object: give it once";
}

}  // namespace vardex::host
