#include "tools/host/cabinet/reported_ids.h"

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "device/alarm_table.h"

namespace vardex::host {

ReportedIds::ReportedIds(Map ids) {
    if (ids.empty()) return;
    // Every cabinet of a site reports the ids of one signal file: a map of
    // 570 names each would be most of what the host holds per cabinet. A
    // new map is made only by a round that reports otherwise than the last.
    static std::mutex mutex;
    static std::vector<std::weak_ptr<const Map>> held;
    const std::lock_guard<std::mutex> lock(mutex);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < held.size(); ++i) {
        std::shared_ptr<const Map> one = held[i].lock();
        if (!one) continue;
        if (!ids_ && *one == ids) ids_ = one;
        held[kept++] = std::move(one);
    }
    held.resize(kept);
    if (ids_) return;
    ids_ = std::make_shared<const Map>(std::move(ids));
    held.push_back(ids_);
}

const ReportedIds::Map& ReportedIds::Ids() const {
    static const Map none;
    return ids_ ? *ids_ : none;
}

std::size_t AlarmPointIndex(const std::string& name) {
    static const std::unordered_map<std::string, std::size_t> index = [] {
        std::unordered_map<std::string, std::size_t> built;
        const std::vector<AlarmPoint>& table = AlarmTable();
        for (std::size_t i = 0; i < table.size(); ++i) built.emplace(table[i].name, i);
        return built;
    }();
    const auto found = index.find(name);
    return found == index.end() ? kNoAlarmPoint : found->second;
}

}  // namespace vardex::host
