#include "tools/host/run/alarm_service.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "tools/common/shared_text.h"

namespace vardex::host {

const AlarmService::Ids& AlarmService::SharedIds(const std::string& signalId,
                                                 const std::string& alarmId) {
    // Never shrinks, as SharedText: a site's ids are a few thousand at most.
    struct Before {
        using is_transparent = void;
        static std::pair<std::string_view, std::string_view> Key(const Ids& ids) {
            return {ids.signalId, ids.alarmId};
        }
        bool operator()(const Ids& a, const Ids& b) const { return Key(a) < Key(b); }
        bool operator()(const Ids& a,
                        const std::pair<std::string_view, std::string_view>& b) const {
            return Key(a) < b;
        }
        bool operator()(const std::pair<std::string_view, std::string_view>& a,
                        const Ids& b) const {
            return a < Key(b);
        }
    };
    static std::mutex mutex;
    static std::set<Ids, Before> held;
    const std::lock_guard<std::mutex> lock(mutex);
    const std::pair<std::string_view, std::string_view> key{signalId, alarmId};
    const auto found = held.find(key);
    if (found != held.end()) return *found;
    return *held.insert(Ids{signalId, alarmId, signalId == alarmId}).first;
}

std::size_t AlarmService::Find(const std::string& signalId, const std::string& alarmId,
                               const std::string& name) {
    const Ids* const ids = &SharedIds(signalId, alarmId);
    const std::less<const Ids*> before;
    const auto less = [&](std::uint32_t index, const Ids* key) {
        return before(points_[index].ids, key);
    };
    if (byIds_.size() != points_.size()) {
        byIds_.resize(points_.size());
        for (std::size_t i = 0; i < byIds_.size(); ++i) byIds_[i] = static_cast<std::uint32_t>(i);
        std::sort(byIds_.begin(), byIds_.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return less(a, points_[b].ids); });
    }
    const auto at = std::lower_bound(byIds_.begin(), byIds_.end(), ids, less);
    const std::size_t point = AlarmPointIndex(name);
    const std::uint16_t nameIndex = point < kNoPoint ? static_cast<std::uint16_t>(point) : kNoPoint;
    if (at != byIds_.end() && points_[*at].ids == ids) {
        points_[*at].name = nameIndex;
        return *at;
    }
    // A point is clear until it is first reported.
    points_.push_back(Point{ids, nameIndex, false});
    byIds_.insert(at, static_cast<std::uint32_t>(points_.size() - 1));
    return points_.size() - 1;
}

void AlarmService::Diverge() {
    diverged_ = true;
    reported_.clear();
    reported_.reserve(points_.size());
    // The reports so far were each of the point at its place.
    for (std::size_t i = 0; i < place_; ++i)
        reported_.push_back(Reported{static_cast<std::uint32_t>(i), &table_[points_[i].name].name});
}

std::size_t AlarmService::Differs(const std::string& signalId, const std::string& alarmId,
                                  const std::string& name) {
    if (!diverged_) Diverge();
    const std::size_t index = Find(signalId, alarmId, name);
    const std::uint16_t named = points_[index].name;
    reported_.push_back(Reported{static_cast<std::uint32_t>(index),
                                 named != kNoPoint ? &table_[named].name : &SharedText(name)});
    if (index != place_) inOrder_ = false;
    return index;
}

bool AlarmService::Change(Point& point, const std::string& alarmId, const std::string& name,
                          const std::string& message, bool raised) {
    point.raised = raised;
    changed_ = true;
    Say(alarmId, name, message, raised);
    return true;
}

void AlarmService::Say(const std::string& alarmId, const std::string& name,
                       const std::string& message, bool raised) {
    // The digital points carry their name twice; other checks carry a
    // message worth showing.
    const bool showMessage = !message.empty() && message != name;
    std::string when =
        boost::posix_time::to_iso_extended_string(boost::posix_time::second_clock::local_time());
    when[10] = ' ';
    lines_.WriteLine(lead_ + "alarm " + std::string(raised ? "raised" : "cleared") + ": " + name +
                     " [id " + alarmId + "]" + (showMessage ? " " + message : "") + " at " + when);
}

bool AlarmService::TakeChanged() {
    const bool changed = changed_;
    changed_ = false;
    return changed;
}

ReportedIds AlarmService::IdsOfOrder(std::size_t count) const {
    ReportedIds::Reports reports;
    reports.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        reports.emplace_back(&table_[points_[i].name].name, &points_[i].ids->alarmId);
    return ReportedIds::Of(std::move(reports));
}

// The points reported this round first, in the round's order, when it
// reported each once: the next round that reports alike is found in order.
void AlarmService::Reorder() {
    std::vector<bool> taken(points_.size(), false);
    for (const Reported& report : reported_) {
        if (taken[report.point]) return;
        taken[report.point] = true;
    }
    std::vector<Point> ordered;
    ordered.reserve(points_.size());
    for (const Reported& report : reported_) ordered.push_back(points_[report.point]);
    for (std::size_t i = 0; i < points_.size(); ++i)
        if (!taken[i]) ordered.push_back(points_[i]);
    points_ = std::move(ordered);
    inOrder_ = true;
}

ReportedIds AlarmService::TakeReportedIds() {
    const std::size_t count = place_;
    ReportedIds ids;
    if (diverged_) {
        ReportedIds::Reports reports;
        reports.reserve(reported_.size());
        for (const Reported& report : reported_)
            reports.emplace_back(report.name, &points_[report.point].ids->alarmId);
        ids = ReportedIds::Of(std::move(reports));
        if (!inOrder_) Reorder();
    } else if (lastInOrder_ && count == lastCount_) {
        ids = lastIds_;
    } else {
        ids = IdsOfOrder(count);
    }
    lastIds_ = ids;
    lastCount_ = count;
    lastInOrder_ = inOrder_;
    place_ = 0;
    inOrder_ = true;
    diverged_ = false;
    // Given back, not cleared: a cabinet holds them only in a round that differs.
    reported_ = std::vector<Reported>();
    byIds_ = std::vector<std::uint32_t>();
    // Grown one report at a time; held until the end.
    if (points_.capacity() != points_.size()) points_.shrink_to_fit();
    return ids;
}

}  // namespace vardex::host
