/*
 * Turns two kinds of trouble in JSON input into one-line messages a person can act on: text that
 * is not UTF-8, located by line and column, and jsoncpp's report of a member given twice in one
 * object.
 */
#include "tools/host/config/json_text_checks.h"

#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "tools/common/utf8_text.h"
#include "tools/host/config/text_encoding.h"

namespace vardex::host {

void RequireUtf8(const std::string& text, const std::string& named) {
    // bad is the offset of the first byte that is not UTF-8, equal to the size when every byte is.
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
    // "* Line 2, Column 3\n  Duplicate key: 'name'\n...": read by hand,
    // as GCC warns inside std::regex in the sanitizer builds.
    std::size_t at = 0;
    // take consumes text only on an exact match at at; digits consumes a run of digits, possibly
    // empty.
    const auto take = [&](const std::string& text) {
        if (errors.compare(at, text.size(), text) != 0) return false;
        at += text.size();
        return true;
    };
    const auto digits = [&] {
        const std::size_t from = at;
        while (at < errors.size() && errors[at] >= '0' && errors[at] <= '9') ++at;
        return errors.substr(from, at - from);
    };
    if (!take("* Line ")) return {};
    const std::string line = digits();
    if (line.empty() || !take(", Column ")) return {};
    const std::string column = digits();
    if (column.empty()) return {};
    // Spaces, tabs and newlines between the location and the "Duplicate key" line are skipped.
    while (at < errors.size() && (errors[at] == ' ' || errors[at] == '\t' || errors[at] == '\n'))
        ++at;
    if (!take("Duplicate key: '")) return {};
    const std::size_t end = errors.find('\n', at);
    // The name runs to the character before the newline, which must be the closing quote: "
    // Duplicate key: 'name'\n" gives name. Only the first error is looked at, and a mismatch at
    // any step gives empty.
    if (end == std::string::npos || end == at || errors[end - 1] != '\'') return {};
    const std::string name = errors.substr(at, end - 1 - at);
    return "line " + line + ", column " + column + ": member \"" + name +
           "\" is given twice in one object: give it once";
}

}  // namespace vardex::host
