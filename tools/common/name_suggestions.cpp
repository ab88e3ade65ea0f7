/*
 * Finds the known names closest to a mistyped one by edit distance counted in code points.
 * NameMatcher decodes each known name once and keeps a 64-bit mask of its character classes.
 * Closest uses the length gap and the classes either side lacks as lower bounds, skipping most
 * names before the full distance is counted.
 */
#include "tools/common/name_suggestions.h"

#include <algorithm>
#include <bitset>
#include <numeric>

#include "tools/common/utf8_text.h"

namespace vardex {
namespace {

// Levenshtein distance over one row: diagonal carries the previous row's value at j-1 before it is
// overwritten. For "kitten" and "sitting" it gives 3.
std::size_t Distance(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), 0);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The character classes a text holds, 64 of them. Every class one text
// holds and the other lacks stands for a character that an edit must
// touch, each a different one: the count is never more than the distance.
std::uint64_t Present(const std::vector<char32_t>& characters) {
    std::uint64_t bits = 0;
    // Each character is multiplied and shifted by 26, leaving a class from 0 to 63, and its bit is
    // set.
    for (const char32_t c : characters) bits |= std::uint64_t{1} << ((c * 0x9E3779B1u) >> 26);
    return bits;
}

// Counts the classes set in from but not in in.
std::size_t Missing(std::uint64_t from, std::uint64_t in) {
    return std::bitset<64>(from & ~in).count();
}

}  // namespace

std::size_t EditDistance(const std::string& a, const std::string& b) {
    return Distance(Characters(a), Characters(b));
}

NameMatcher::NameMatcher(const std::vector<std::string>& names) {
    known_.reserve(names.size());
    for (const std::string& name : names) {
        std::vector<char32_t> characters = Characters(name);
        const std::uint64_t present = Present(characters);
        known_.push_back({name, std::move(characters), present});
    }
}

std::vector<Suggestion> NameMatcher::Closest(const std::string& name, std::size_t most) const {
    const std::vector<char32_t> wanted = Characters(name);
    const std::uint64_t present = Present(wanted);
    // Slip threshold: a 12-character name allows 4 edits, and any name of 9 or fewer allows 3.
    const std::size_t near = std::max<std::size_t>(3, wanted.size() / 3);
    std::vector<Suggestion> found;
    for (const Known& candidate : known_) {
        const std::size_t longer = std::max(wanted.size(), candidate.characters.size());
        const std::size_t shorter = std::min(wanted.size(), candidate.characters.size());
        // Both the length gap and each side's count of lacking classes are at most the distance,
        // so exceeding near on any of them rules the candidate out.
        if (longer - shorter > near || Missing(present, candidate.present) > near ||
            Missing(candidate.present, present) > near)
            continue;
        const std::size_t distance = Distance(wanted, candidate.characters);
        if (distance <= near) found.push_back({candidate.name, distance});
    }
    if (found.empty()) return found;
    const std::size_t best =
        std::min_element(found.begin(), found.end(), [](const Suggestion& a, const Suggestion& b) {
            return a.distance < b.distance;
        })->distance;
    // Only the ties at the best distance stay; remove_if keeps their order, which is the order of
    // names.
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const Suggestion& s) { return s.distance != best; }),
                found.end());
    // A most of 0 leaves nothing.
    if (found.size() > most) found.resize(most);
    return found;
}

std::vector<Suggestion> ClosestNames(const std::string& name, const std::vector<std::string>& names,
                                     std::size_t most) {
    return NameMatcher(names).Closest(name, most);
}

}  // namespace vardex
