/*
 * Keeps alarm-name to signal-id pairs in a vector sorted by name, searched by binary search. Each
 * entry points at a name string that the map owns or finds in a SharedNames set. StoreAll merges a
 * batch in one pass, and the last assignment of a repeated name wins. operator[] inserts one entry
 * at its sorted place. Both equality operators compare in order, which works because entries are
 * always sorted by name.
 */
#include "record_device/alarm_signal_id_map.h"

#include <algorithm>
#include <stdexcept>

namespace vardex {

namespace {

template <typename Pairs>
std::vector<AlarmSignalIdMap::Assignment> AssignmentsOf(const Pairs& pairs) {
    std::vector<AlarmSignalIdMap::Assignment> assignments;
    assignments.reserve(pairs.size());
    for (const auto& [name, id] : pairs) assignments.push_back({name, id});
    return assignments;
}

}  // namespace

AlarmSignalIdMap::AlarmSignalIdMap(
    std::initializer_list<std::pair<const std::string, std::string>> entries) {
    StoreAll(AssignmentsOf(entries), nullptr);
}

AlarmSignalIdMap::AlarmSignalIdMap(const std::map<std::string, std::string>& entries) {
    StoreAll(AssignmentsOf(entries), nullptr);
}

void AlarmSignalIdMap::StoreAll(std::vector<Assignment> assignments, const SharedNames* shared) {
    // By name and, within a name, in the order given; then the last of each
    // run of one name kept: as if stored one after another. Pointers are
    // sorted, not the assignments, which a stable sort would have to move.
    std::vector<Assignment*> sorted;
    sorted.reserve(assignments.size());
    for (Assignment& assignment : assignments) sorted.push_back(&assignment);
    std::sort(sorted.begin(), sorted.end(), [](const Assignment* a, const Assignment* b) {
        // Ties compare pointer addresses, which follow the order in the assignments vector. Equal
        // names so keep their given order without a stable sort.
        return a->name < b->name || (a->name == b->name && a < b);
    });
    std::size_t kept = 0;
    // Keeps only the last of each run of equal names. For a→1, b→2, a→3 the sorted list is a→1,
    // a→3, b→2, and the compaction leaves a→3, b→2.
    for (std::size_t k = 0; k < sorted.size(); ++k)
        if (k + 1 == sorted.size() || sorted[k + 1]->name != sorted[k]->name)
            sorted[kept++] = sorted[k];
    sorted.resize(kept);

    // Everything that can throw comes before the first entry moves: the
    // names of the new entries and the room for all of them.
    std::vector<const std::string*> newNames(sorted.size(), nullptr);
    std::size_t added = 0;
    {
        // Both lists are sorted, so one forward cursor through entries_ finds the names already
        // stored. newNames[k] stays null for those.
        auto at = entries_.cbegin();
        for (std::size_t k = 0; k < sorted.size(); ++k) {
            const std::string_view name = sorted[k]->name;
            while (at != entries_.cend() && std::string_view(*at->name) < name) ++at;
            if (at != entries_.cend() && *at->name == name) continue;
            // Name may allocate and throw; doing that here leaves entries_ untouched on failure.
            newNames[k] = Name(name, shared);
            ++added;
        }
    }
    Entries merged;
    // Reserving for the final size means the push_backs below never reallocate.
    merged.reserve(entries_.size() + added);

    auto at = entries_.begin();
    for (std::size_t k = 0; k < sorted.size(); ++k) {
        const std::string_view name = sorted[k]->name;
        for (; at != entries_.end() && std::string_view(*at->name) < name; ++at)
            merged.push_back(std::move(*at));
        if (newNames[k] == nullptr) {
            // An existing name keeps its stored name pointer and takes the new id. The cursor
            // steps past the replaced entry.
            merged.push_back(Entry{at->name, std::move(sorted[k]->id)});
            ++at;
        } else {
            merged.push_back(Entry{newNames[k], std::move(sorted[k]->id)});
        }
    }
    // Entries after the last assigned name are carried over unchanged.
    for (; at != entries_.end(); ++at) merged.push_back(std::move(*at));
    entries_ = std::move(merged);
}

std::string& AlarmSignalIdMap::operator[](std::string_view name) {
    const auto at = LowerBound(name);
    if (at != entries_.cend() && *at->name == name)
        return entries_[static_cast<std::size_t>(at - entries_.cbegin())].id;
    const std::string* const stored = Name(name, nullptr);
    // A new name gets an empty id and is inserted at the lower bound, keeping the vector sorted.
    // The insert can invalidate references returned earlier.
    return entries_.insert(at, Entry{stored, std::string()})->id;
}

const std::string& AlarmSignalIdMap::at(std::string_view name) const {
    const auto found = find(name);
    if (found == end()) throw std::out_of_range("alarm name not in the map: " + std::string(name));
    return found.at_->id;
}

AlarmSignalIdMap::const_iterator AlarmSignalIdMap::find(std::string_view name) const {
    const auto at = LowerBound(name);
    return at != entries_.cend() && *at->name == name ? const_iterator(at) : end();
}

AlarmSignalIdMap::Entries::const_iterator AlarmSignalIdMap::LowerBound(
    std::string_view name) const {
    return std::lower_bound(entries_.cbegin(), entries_.cend(), name,
                            [](const Entry& entry, std::string_view key) {
                                return std::string_view(*entry.name) < key;
                            });
}

const std::string* AlarmSignalIdMap::Name(std::string_view name, const SharedNames* shared) {
    // A name found in the shared set is reused, not copied. Otherwise the map keeps its own copy
    // in owned_; the heap string stays at one address while owned_ grows.
    if (shared != nullptr)
        if (const std::string* const found = shared->Find(name)) return found;
    owned_.push_back(std::make_shared<const std::string>(name));
    return owned_.back().get();
}

bool operator==(const AlarmSignalIdMap& a, const AlarmSignalIdMap& b) {
    // Compares entries in stored order, which works because both maps are sorted by name.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const AlarmSignalIdMap& a, const std::map<std::string, std::string>& b) {
    // Equal sizes ensure other never runs past the end of b. Both sides iterate in ascending name
    // order.
    if (a.size() != b.size()) return false;
    auto other = b.begin();
    for (const auto& [name, id] : a) {
        if (name != other->first || id != other->second) return false;
        ++other;
    }
    return true;
}

}  // namespace vardex
