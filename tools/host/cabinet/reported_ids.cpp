/*
 * Keeps one shared, unchanging copy of each distinct name-to-id map, found again through a list of
 * weak pointers under one mutex. The constructor and Of both look for an equal held map before
 * making a new one. So cabinets and rounds reporting the same ids share one object, and SameAs
 * compares pointers. Each held map carries a table, in alarm-table order, of pointers to its ids.
 */
#include "tools/host/cabinet/reported_ids.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "device/alarm_table.h"
#include "tools/common/held_alike.h"

namespace vardex::host {

struct ReportedIds::Held {
    // byPoint points into this object's own map, which never changes after this; a point whose
    // name the map lacks points at the shared empty string.
    explicit Held(Map ids) : map(std::move(ids)), byPoint(AlarmTable().size(), &Empty()) {
        const std::vector<AlarmPoint>& table = AlarmTable();
        for (std::size_t i = 0; i < table.size(); ++i) {
            const auto found = map.find(table[i].name);
            if (found != map.end()) byPoint[i] = &found->second;
        }
    }
    static const std::string& Empty() {
        static const std::string empty;
        return empty;
    }
    const Map map;
    std::vector<const std::string*> byPoint;
};

namespace {

// Every cabinet of a site reports the ids of one signal file: a map of 570
// names each would be most of what the host holds per cabinet.
std::mutex heldMutex;
std::vector<std::weak_ptr<const ReportedIds::Held>> held;

// The held map alike, by alike(map); forgets those no longer held. Under heldMutex.
template <typename Alike>
std::shared_ptr<const ReportedIds::Held> FindHeld(const Alike& alike) {
    return FindHeldAlike(held, [&](const ReportedIds::Held& one) { return alike(one.map); });
}

}  // namespace

ReportedIds::ReportedIds(Map ids) {
    if (ids.empty()) return;
    // The lock covers both the search and the registration, so two threads with the same new map
    // cannot each register a copy.
    const std::lock_guard<std::mutex> lock(heldMutex);
    ids_ = FindHeld([&](const Map& one) { return one == ids; });
    if (ids_) return;
    ids_ = std::make_shared<const Held>(std::move(ids));
    held.push_back(ids_);
}

ReportedIds ReportedIds::Of(Reports reports) {
    // By name, the last report of each name last; then one of each name.
    std::stable_sort(reports.begin(), reports.end(),
                     [](const auto& a, const auto& b) { return *a.first < *b.first; });
    Reports unique;
    unique.reserve(reports.size());
    // The stable sort kept each name's reports in their given order, so the last of each run is
    // kept: (A,1),(B,2),(A,3) sorts to (A,1),(A,3),(B,2) and leaves (A,3),(B,2).
    for (std::size_t i = 0; i < reports.size(); ++i)
        if (i + 1 == reports.size() || *reports[i + 1].first != *reports[i].first)
            unique.push_back(reports[i]);
    ReportedIds ids;
    if (unique.empty()) return ids;
    const std::lock_guard<std::mutex> lock(heldMutex);
    ids.ids_ = FindHeld([&](const Map& one) {
        // Compared pair by pair without building a map: both are in name order, and the equal
        // sizes keep the iterator from passing the map's end.
        if (one.size() != unique.size()) return false;
        auto it = one.begin();
        for (const auto& [name, id] : unique) {
            if (it->first != *name || it->second != *id) return false;
            ++it;
        }
        return true;
    });
    if (ids.ids_) return ids;
    Map map;
    // The input is already sorted and unique, so each insert goes at the end.
    for (const auto& [name, id] : unique) map.emplace_hint(map.end(), *name, *id);
    ids.ids_ = std::make_shared<const Held>(std::move(map));
    held.push_back(ids.ids_);
    return ids;
}

const ReportedIds::Map& ReportedIds::Ids() const {
    static const Map none;
    return ids_ ? ids_->map : none;
}

const std::vector<const std::string*>& ReportedIds::ByPoint() const {
    // With no ids, every point of the alarm table points at the empty string.
    static const Held none{Map()};
    return ids_ ? ids_->byPoint : none.byPoint;
}

std::size_t AlarmPointIndex(const std::string& name) {
    static const std::unordered_map<std::string, std::size_t> index = [] {
        std::unordered_map<std::string, std::size_t> built;
        const std::vector<AlarmPoint>& table = AlarmTable();
        // A name listed twice keeps its first index.
        for (std::size_t i = 0; i < table.size(); ++i) built.emplace(table[i].name, i);
        return built;
    }();
    const auto found = index.find(name);
    return found == index.end() ? kNoAlarmPoint : found->second;
}

}  // namespace vardex::host
