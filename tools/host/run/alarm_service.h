#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/alarm_table.h"
#include "tools/host/cabinet/reported_ids.h"
#include "tools/host/output/output_stream.h"

namespace vardex::host {

// The host's alarm service: the last state of every point, by signal id
// and alarm id, and one readable line whenever a point is raised or cleared.
// A point is taken as clear until it is first reported. One caller at a
// time: a cabinet's device reports from one round at a time.
//
// A device reports the same points in the same order every round: each
// report is first compared with the point at its place in that order, and
// a round that reports every point as before costs a few comparisons a
// point, nothing else. The order is held once in the process for every
// cabinet that reports alike (a site's cabinets share a signal file); a
// cabinet keeps only a byte a point, its state.
class AlarmService {
public:
    // lead starts each line: "vardex-host: ", with the cabinet's name in a site.
    explicit AlarmService(OutputStream& lines, std::string lead = "vardex-host: ");

    // Returns whether the point's state changed.
    bool Report(const std::string& signalId, const std::string& alarmId, const std::string& name,
                const std::string& message, bool raised) {
        // As in the last round's order, or otherwise.
        const std::size_t index = !diverged_ && AtPlace(signalId, alarmId, name)
                                      ? place_
                                      : Differs(signalId, alarmId, name);
        ++place_;
        std::uint8_t& state = raised_[index];
        if (state == static_cast<std::uint8_t>(raised)) return false;
        return Change(state, alarmId, name, message, raised);
    }

    // Whether any point changed since the last call.
    bool TakeChanged();

    // The round ended: each alarm name reported since the last call with
    // the alarm id it was last reported under. The same object as the last
    // time when the reports named the same points under the same ids.
    ReportedIds TakeReportedIds();

    // One place of the order: a point's signal id and alarm id, held once
    // in the process for every cabinet that reports them (SharedIds), and
    // the name it was last reported under (the alarm table's, or a
    // SharedText).
    struct Ids {
        std::string signalId;
        std::string alarmId;
        bool same;  // the two alike
    };
    struct Place {
        const Ids* ids;
        const std::string* name;
        bool operator==(const Place& other) const { return ids == other.ids && name == other.name; }
    };
    struct Order;

private:
    static const Ids& SharedIds(const std::string& signalId, const std::string& alarmId);

    // Byte for byte, inline: the texts a device reports are short, and a
    // call a text would cost more than the comparison.
    static bool SameText(const std::string& a, const std::string& b) {
        const std::size_t size = a.size();
        if (size != b.size()) return false;
        const char* const p = a.data();
        const char* const q = b.data();
        const auto word = [](const char* at) {
            std::uint64_t value;
            std::memcpy(&value, at, sizeof value);
            return value;
        };
        if (size < 8) return std::memcmp(p, q, size) == 0;
        // Eight bytes at a time, the last eight overlapping the ones before.
        for (std::size_t i = 0; i + 8 < size; i += 8)
            if (word(p + i) != word(q + i)) return false;
        return word(p + size - 8) == word(q + size - 8);
    }

    // The point at the report's place in the order is the one reported:
    // the ids and the name compared, nothing looked up.
    bool AtPlace(const std::string& signalId, const std::string& alarmId,
                 const std::string& name) const {
        if (place_ >= orderSize_) return false;
        const Place& place = orderPlaces_[place_];
        const Ids& ids = *place.ids;
        if (!SameText(ids.signalId, signalId)) return false;
        // A device passes one text as both ids: compared once.
        if ((&signalId != &alarmId || !ids.same) && !SameText(ids.alarmId, alarmId)) return false;
        return SameText(*place.name, name);
    }
    // The report is not the point at its place: the point it is, found or
    // added, and the round's reports kept from here on.
    std::size_t Differs(const std::string& signalId, const std::string& alarmId,
                        const std::string& name);
    // The point is raised or cleared: said, and kept.
    bool Change(std::uint8_t& state, const std::string& alarmId, const std::string& name,
                const std::string& message, bool raised);
    // The line of a point raised or cleared.
    void Say(const std::string& alarmId, const std::string& name, const std::string& message,
             bool raised);
    // The point of these ids among places_, added when new.
    std::size_t Find(const std::string& signalId, const std::string& alarmId,
                     const std::string& name);
    // The round's reports differ from the last round's from this one on.
    void Diverge();
    // The order of the round that diverged, held; the states follow it.
    void HoldOrder();
    void UseOrder(std::shared_ptr<const Order> order);

    OutputStream& lines_;
    const std::string lead_;

    // The last round's order, shared, and the cabinet's own state of each
    // of its points (1 raised), by place.
    std::shared_ptr<const Order> order_;
    const Place* orderPlaces_ = nullptr;
    std::size_t orderSize_ = 0;
    std::vector<std::uint8_t> raised_;
    bool changed_ = false;

    // The round in progress.
    std::size_t place_ = 0;  // reports so far
    bool diverged_ = false;  // a report was not as at its place in the last round
    // Once diverged: the order's places and the points added (raised_
    // follows them), the point of each report so far and its name, and the
    // points by their ids while the round looks them up.
    std::vector<Place> places_;
    struct Reported {
        std::uint32_t point;
        const std::string* name;  // the alarm table's, or a SharedText
    };
    std::vector<Reported> reported_;
    std::vector<std::uint32_t> byIds_;
};

}  // namespace vardex::host
