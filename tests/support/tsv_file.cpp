/*
 * Reads a tab-separated file into rows of fields, one row per line. Empty fields are kept.
 */
#include "tests/support/tsv_file.h"

#include <fstream>
#include <stdexcept>

namespace vardex::testing {

std::vector<std::vector<std::string>> ReadTsv(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<std::vector<std::string>> rows;
    // Binary mode means a carriage return at a line's end stays in its last field.
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::string::size_type start = 0;
        // Each tab ends a field and the rest after the last tab is the final one, so "a\t\tb"
        // gives "a", "", "b" and an empty line gives one empty field.
        for (std::string::size_type tab; (tab = line.find('\t', start)) != std::string::npos;
             start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        rows.push_back(std::move(fields));
    }
    return rows;
}

}  // namespace vardex::testing
