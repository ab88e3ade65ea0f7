#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vardex {

// Names that every device of the process knows, such as the alarm table's,
// indexed by their bytes so that a device's map can point its keys at them
// instead of copying the text. Built once and never changed; the strings
// themselves belong to whoever built it and must outlive it.
class SharedNames {
public:
    // Each name once.
    explicit SharedNames(std::vector<const std::string*> names);

    // The shared string holding exactly these bytes, or null.
    const std::string* Find(std::string_view name) const;
    std::size_t size() const { return sorted_.size(); }

private:
    std::vector<const std::string*> sorted_;  // by byte-wise comparison
};

}  // namespace vardex
