#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vardex::host {

// The alarm ids a round reported its points under, by alarm name: an
// unchanging map, held once however many rounds and cabinets report the
// same. Two that are the same object are alike without a look inside:
// a round that reports as the last one did costs its readers nothing.
class ReportedIds {
public:
    using Map = std::map<std::string, std::string>;

    ReportedIds() = default;
    // The one held copy of ids (ReportedIds::Same): cabinets of one signal
    // file share it.
    ReportedIds(Map ids);  // implicit: a map of names to ids is reported ids
    ReportedIds(std::initializer_list<Map::value_type> ids) : ReportedIds(Map(ids)) {}
    // Names and their ids, as a round reported them (the last id of a name
    // counts): the held copy is found without making another.
    using Reports = std::vector<std::pair<const std::string*, const std::string*>>;
    static ReportedIds Of(Reports reports);

    const Map& Ids() const;
    // The id of each point of the alarm table, in its order; the empty text
    // for a point without one. Made once with the map.
    const std::vector<const std::string*>& ByPoint() const;
    std::size_t size() const { return Ids().size(); }
    // The same object: alike without a look inside.
    bool SameAs(const ReportedIds& other) const { return ids_ == other.ids_; }

    struct Held;

private:
    std::shared_ptr<const Held> ids_;  // null: none
};

// The alarm table's index of a point's name; kNoAlarmPoint for a name no
// point has.
constexpr std::size_t kNoAlarmPoint = static_cast<std::size_t>(-1);
std::size_t AlarmPointIndex(const std::string& name);

}  // namespace vardex::host
