#include "tools/host/run/alarm_service.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "tools/common/held_alike.h"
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

AlarmService::AlarmService(OutputStream& lines, std::string lead)
    : lines_(lines), lead_(std::move(lead)) {}

struct AlarmService::Order {
    std::vector<Place> places;
    // What a round that reports every place once, in order, reported.
    ReportedIds ids;
};

namespace {

// The ids of a round's reports, each a name and the alarm id it came under.
template <typename Names>
ReportedIds IdsOf(std::size_t count, const Names& nameAndId) {
    ReportedIds::Reports reports;
    reports.reserve(count);
    for (std::size_t i = 0; i < count; ++i) reports.push_back(nameAndId(i));
    return ReportedIds::Of(std::move(reports));
}

}  // namespace

std::size_t AlarmService::Find(const std::string& signalId, const std::string& alarmId,
                               const std::string& name) {
    const Ids* const ids = &SharedIds(signalId, alarmId);
    const std::less<const Ids*> before;
    const auto less = [&](std::uint32_t index, const Ids* key) {
        return before(places_[index].ids, key);
    };
    if (byIds_.size() != places_.size()) {
        byIds_.resize(places_.size());
        for (std::size_t i = 0; i < byIds_.size(); ++i) byIds_[i] = static_cast<std::uint32_t>(i);
        std::sort(byIds_.begin(), byIds_.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return less(a, places_[b].ids); });
    }
    const auto at = std::lower_bound(byIds_.begin(), byIds_.end(), ids, less);
    // The table's own copy of a name, or one held for the process: held
    // alike by every cabinet.
    const std::size_t point = AlarmPointIndex(name);
    const std::string* const named =
        point != kNoAlarmPoint ? &AlarmTable()[point].name : &SharedText(name);
    if (at != byIds_.end() && places_[*at].ids == ids) {
        places_[*at].name = named;
        return *at;
    }
    // A point is clear until it is first reported.
    places_.push_back(Place{ids, named});
    raised_.push_back(0);
    byIds_.insert(at, static_cast<std::uint32_t>(places_.size() - 1));
    return places_.size() - 1;
}

void AlarmService::Diverge() {
    diverged_ = true;
    places_.assign(orderPlaces_, orderPlaces_ + orderSize_);
    reported_.clear();
    reported_.reserve(orderSize_);
    // The reports so far were each of the point at its place.
    for (std::size_t i = 0; i < place_; ++i)
        reported_.push_back(Reported{static_cast<std::uint32_t>(i), places_[i].name});
}

std::size_t AlarmService::Differs(const std::string& signalId, const std::string& alarmId,
                                  const std::string& name) {
    if (!diverged_) Diverge();
    const std::size_t index = Find(signalId, alarmId, name);
    reported_.push_back(Reported{static_cast<std::uint32_t>(index), places_[index].name});
    return index;
}

bool AlarmService::Change(std::uint8_t& state, const std::string& alarmId, const std::string& name,
                          const std::string& message, bool raised) {
    state = raised;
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

// The round's points first, in the round's order, when it reported each
// once: the next round that reports alike is found in order. The order is
// then the one held alike for other cabinets, or held anew.
void AlarmService::HoldOrder() {
    std::vector<std::uint32_t> from;  // the place each new place takes its point from
    from.reserve(places_.size());
    std::vector<bool> taken(places_.size(), false);
    bool once = true;
    for (const Reported& report : reported_) {
        if (taken[report.point]) {
            once = false;
            break;
        }
        taken[report.point] = true;
        from.push_back(report.point);
    }
    if (!once) {
        from.clear();
        std::fill(taken.begin(), taken.end(), false);
    }
    for (std::size_t i = 0; i < places_.size(); ++i)
        if (!taken[i]) from.push_back(static_cast<std::uint32_t>(i));

    auto order = std::make_shared<Order>();
    order->places.reserve(from.size());
    std::vector<std::uint8_t> raised;
    raised.reserve(from.size());
    for (const std::uint32_t i : from) {
        order->places.push_back(places_[i]);
        raised.push_back(raised_[i]);
    }
    raised_ = std::move(raised);

    // Held while a cabinet uses it; a site's cabinets find one another's.
    static std::mutex mutex;
    static std::vector<std::weak_ptr<const Order>> held;
    const std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<const Order> found =
        FindHeldAlike(held, [&](const Order& one) { return one.places == order->places; });
    if (!found) {
        const std::vector<Place>& places = order->places;
        order->ids = IdsOf(places.size(), [&](std::size_t i) {
            return ReportedIds::Reports::value_type{places[i].name, &places[i].ids->alarmId};
        });
        found = std::move(order);
        held.push_back(found);
    }
    UseOrder(std::move(found));
}

void AlarmService::UseOrder(std::shared_ptr<const Order> order) {
    order_ = std::move(order);
    orderPlaces_ = order_->places.data();
    orderSize_ = order_->places.size();
}

ReportedIds AlarmService::TakeReportedIds() {
    const std::size_t count = place_;
    ReportedIds ids;
    if (diverged_) {
        ids = IdsOf(reported_.size(), [&](std::size_t i) {
            return ReportedIds::Reports::value_type{reported_[i].name,
                                                    &places_[reported_[i].point].ids->alarmId};
        });
        HoldOrder();
    } else if (count == orderSize_ && order_) {
        ids = order_->ids;
    } else {
        // Fewer reports than places, each the point at its place.
        ids = IdsOf(count, [&](std::size_t i) {
            return ReportedIds::Reports::value_type{orderPlaces_[i].name,
                                                    &orderPlaces_[i].ids->alarmId};
        });
    }
    place_ = 0;
    diverged_ = false;
    // Given back, not cleared: a cabinet holds them only in a round that differs.
    places_ = std::vector<Place>();
    reported_ = std::vector<Reported>();
    byIds_ = std::vector<std::uint32_t>();
    if (raised_.capacity() != raised_.size()) raised_.shrink_to_fit();
    return ids;
}

}  // namespace vardex::host
