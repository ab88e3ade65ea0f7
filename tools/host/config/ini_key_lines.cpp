/*
 * Records on which line each INI key stands, splitting lines by the same rules as the device's
 * reader, so a check can name a line the reader itself never reports.
 */
#include "tools/host/config/ini_key_lines.h"

#include <fstream>
#include <locale>

namespace vardex::host {
namespace {

// Trimmed as the reader trims: the blanks of the stream's locale.
std::string Trim(const std::string& text, const std::locale& locale) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && std::isspace(text[first], locale)) ++first;
    while (last > first && std::isspace(text[last - 1], locale)) --last;
    return text.substr(first, last - first);
}

}  // namespace

KeyLines ReadKeyLines(const std::string& path) {
    KeyLines lines;
    std::ifstream in(path);
    const std::locale locale = in.getloc();
    std::string section;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        // Only the first line can start with the byte-order mark; it is dropped before trimming so
        // the first section or key is still recognised.
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        line = Trim(line, locale);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const std::size_t end = line.find(']');
            // A section line without ']' takes everything after '['.
            section = Trim(line.substr(1, end == std::string::npos ? std::string::npos : end - 1),
                           locale);
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        // emplace leaves an existing entry alone, so a key given twice in one section keeps the
        // line of its first appearance; keys before any section go under the empty section name.
        lines[section].emplace(Trim(line.substr(0, equals), locale), number);
    }
    return lines;
}

}  // namespace vardex::host
