#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vardex::host {

// Levenshtein distance counted in characters (code points), not bytes:
// one wrong Chinese character is one edit, not three.
std::size_t EditDistance(const std::string& a, const std::string& b);

struct Suggestion {
    std::string name;
    std::size_t distance;
};

// The names closest to name, at most `most`, all at the same distance, in
// the order of names; only names near enough to be a slip: within a third
// of the name's length, or within 3 characters.
std::vector<Suggestion> ClosestNames(const std::string& name, const std::vector<std::string>& names,
                                     std::size_t most = 3);

}  // namespace vardex::host
