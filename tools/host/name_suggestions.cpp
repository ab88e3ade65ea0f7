/*
 * Measures the edit distance between names in code points and picks, from a list, the nearest
 * names that are close enough to be a slip. Both functions decode their text with Characters
 * first, so a multi-byte character counts as one edit.
 */
#include "tools/host/name_suggestions.h"

#include <algorithm>
#include <numeric>

#include "tools/host/utf8_text.h"

namespace vardex::host {
namespace {

// Levenshtein distance kept in a single row. After pass i, row[j] is the distance from the first i
// characters of a to the first j of b. diagonal carries the previous pass's row[j-1] before it is
// overwritten. For example, "kitten" against "sitting" gives 3.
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

}  // namespace

std::size_t EditDistance(const std::string& a, const std::string& b) {
    return Distance(Characters(a), Characters(b));
}

std::vector<Suggestion> ClosestNames(const std::string& name, const std::vector<std::string>& names,
                                     std::size_t most) {
    const std::vector<char32_t> wanted = Characters(name);
    // The limit is 3 for names under 12 characters and a third of the length beyond that, so a
    // 15-character name allows 5 edits.
    const std::size_t near = std::max<std::size_t>(3, wanted.size() / 3);
    std::vector<Suggestion> found;
    for (const std::string& candidate : names) {
        const std::size_t distance = Distance(wanted, Characters(candidate));
        if (distance <= near) found.push_back({candidate, distance});
    }
    if (found.empty()) return found;
    const std::size_t best =
        std::min_element(found.begin(), found.end(), [](const Suggestion& a, const Suggestion& b) {
            return a.distance < b.distance;
        })->distance;
    // Keeps only the candidates tied at the smallest distance, and remove_if preserves their order
    // in names.
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const Suggestion& s) { return s.distance != best; }),
                found.end());
    // most of 0 leaves nothing to return.
    if (found.size() > most) found.resize(most);
    return found;
}

}  // namespace vardex::host
