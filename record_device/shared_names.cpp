/*
 * Keeps pointers to names owned elsewhere, sorted by their text once at construction, so that Find
 * can binary-search them.
 */
#include "record_device/shared_names.h"

#include <algorithm>
#include <utility>

namespace vardex {

SharedNames::SharedNames(std::vector<const std::string*> names) : sorted_(std::move(names)) {
    std::sort(sorted_.begin(), sorted_.end(),
              [](const std::string* a, const std::string* b) { return *a < *b; });
    sorted_.shrink_to_fit();
}

const std::string* SharedNames::Find(std::string_view name) const {
    const auto found =
        std::lower_bound(sorted_.begin(), sorted_.end(), name,
                         [](const std::string* a, std::string_view b) { return *a < b; });
    // lower_bound stops at the first name not below the text, so only an exact match returns: "ab"
    // among {"aa","ac"} lands on "ac" and yields null.
    return found != sorted_.end() && **found == name ? *found : nullptr;
}

}  // namespace vardex
