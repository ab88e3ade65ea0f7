#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vardex {

// Levenshtein distance counted in characters (code points), not bytes:
// one wrong Chinese character is one edit, not three.
std::size_t EditDistance(const std::string& a, const std::string& b);

struct Suggestion {
    std::string name;
    std::size_t distance;
};

// The known names, prepared once for many look-ups: a signal file can list
// a hundred thousand names, each compared with every alarm point's name.
// Most pairs are far apart, and two cheap bounds (the lengths, and the
// characters one has and the other lacks) rule them out before the
// distance itself is counted.
class NameMatcher {
public:
    explicit NameMatcher(const std::vector<std::string>& names);

    // The names closest to name, at most `most`, all at the same distance,
    // in the order of names; only names near enough to be a slip: within a
    // third of the name's length, or within 3 characters.
    std::vector<Suggestion> Closest(const std::string& name, std::size_t most = 3) const;

private:
    struct Known {
        std::string name;
        std::vector<char32_t> characters;
        std::uint64_t present;  // one bit per character class held
    };
    std::vector<Known> known_;
};

// NameMatcher(names).Closest(name, most), for a single look-up.
std::vector<Suggestion> ClosestNames(const std::string& name, const std::vector<std::string>& names,
                                     std::size_t most = 3);

}  // namespace vardex
