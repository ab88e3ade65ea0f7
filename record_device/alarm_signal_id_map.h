#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record_device/shared_names.h"

namespace vardex {

// Alarm name -> alarm signal id, ordered by byte-wise comparison of the
// names, one id per name. A map as the signal file's "ALARM" section fills
// it, held flat: a device's hundreds of names are facts shared by every
// device of the process, so a name that SharedNames holds is pointed at,
// not copied; any other name is kept as its own text. The id is the
// device's own. Copies share the names they own (they never change).
class AlarmSignalIdMap {
public:
    using key_type = std::string;
    using mapped_type = std::string;
    // name, id
    using value_type = std::pair<const std::string&, const std::string&>;

private:
    struct Entry {
        const std::string* name;  // shared, or one of owned_
        std::string id;
    };
    using Entries = std::vector<Entry>;

public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = AlarmSignalIdMap::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = value_type;
        struct pointer {
            value_type entry;
            const value_type* operator->() const { return &entry; }
        };

        const_iterator() = default;
        reference operator*() const { return value_type(*at_->name, at_->id); }
        pointer operator->() const { return pointer{**this}; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++at_;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.at_ == b.at_;
        }
        friend bool operator!=(const const_iterator& a, const const_iterator& b) {
            return a.at_ != b.at_;
        }

    private:
        friend class AlarmSignalIdMap;
        explicit const_iterator(Entries::const_iterator at) : at_(at) {}
        Entries::const_iterator at_;
    };
    using iterator = const_iterator;

    // One "ALARM" entry: the name as the file spells it, the id it gives.
    struct Assignment {
        std::string_view name;
        std::string id;
    };

    AlarmSignalIdMap() = default;
    AlarmSignalIdMap(std::initializer_list<std::pair<const std::string, std::string>> entries);
    explicit AlarmSignalIdMap(const std::map<std::string, std::string>& entries);

    // Stores each assignment in order as map[name] = id would: a name
    // present keeps its place and takes the new id, a later assignment of
    // the same name wins. A name that shared holds points there. Sorts the
    // assignments and merges them in, so a whole file costs n log n.
    void StoreAll(std::vector<Assignment> assignments, const SharedNames* shared);

    // The id under name, inserted empty when absent (a copy of the name).
    // One insertion moves the entries after it: for a few names, not a file.
    std::string& operator[](std::string_view name);
    // Throws std::out_of_range when absent.
    const std::string& at(std::string_view name) const;
    const_iterator find(std::string_view name) const;
    std::size_t count(std::string_view name) const { return find(name) == end() ? 0 : 1; }

    const_iterator begin() const { return const_iterator(entries_.begin()); }
    const_iterator end() const { return const_iterator(entries_.end()); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // Same names and ids, however the names are held.
    friend bool operator==(const AlarmSignalIdMap& a, const AlarmSignalIdMap& b);
    friend bool operator!=(const AlarmSignalIdMap& a, const AlarmSignalIdMap& b) {
        return !(a == b);
    }
    friend bool operator==(const AlarmSignalIdMap& a, const std::map<std::string, std::string>& b);
    friend bool operator!=(const AlarmSignalIdMap& a, const std::map<std::string, std::string>& b) {
        return !(a == b);
    }

private:
    Entries::const_iterator LowerBound(std::string_view name) const;
    // The shared string of the name, or a new one of owned_.
    const std::string* Name(std::string_view name, const SharedNames* shared);

    Entries entries_;  // by name
    std::vector<std::shared_ptr<const std::string>> owned_;
};

}  // namespace vardex
