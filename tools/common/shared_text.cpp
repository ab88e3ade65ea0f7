#include "tools/common/shared_text.h"

#include <mutex>
#include <set>

namespace vardex {

const std::string& SharedText(std::string_view text) {
    // Never shrinks: a site's ids are a few thousand texts at most, and a
    // set's elements keep their address.
    static std::mutex mutex;
    static std::set<std::string, std::less<>> texts;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = texts.find(text);
    if (found != texts.end()) return *found;
    return *texts.emplace(text).first;
}

}  // namespace vardex
