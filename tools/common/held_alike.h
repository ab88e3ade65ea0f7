#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace vardex {

// Values that many cabinets hold alike (a signal file's ids, the order a
// device reports its points in) are held once: each holder keeps a
// shared_ptr, the process a weak one in `held`. Returns the first value
// still held that alike(value) accepts, null when none; forgets the ones
// no longer held. The caller guards `held` with its own lock.
template <typename T, typename Alike>
std::shared_ptr<const T> FindHeldAlike(std::vector<std::weak_ptr<const T>>& held,
                                       const Alike& alike) {
    std::shared_ptr<const T> found;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < held.size(); ++i) {
        std::shared_ptr<const T> one = held[i].lock();
        if (!one) continue;
        if (!found && alike(*one)) found = one;
        held[kept++] = one;
    }
    held.resize(kept);
    return found;
}

}  // namespace vardex
