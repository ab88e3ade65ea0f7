#pragma once

#include <cstddef>
#include <cstdint>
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
// point, nothing else.
class AlarmService {
public:
    // lead starts each line: "vardex-host: ", with the cabinet's name in a site.
    explicit AlarmService(OutputStream& lines, std::string lead = "vardex-host: ")
        : lines_(lines), lead_(std::move(lead)), table_(AlarmTable().data()) {}

    // Returns whether the point's state changed.
    bool Report(const std::string& signalId, const std::string& alarmId, const std::string& name,
                const std::string& message, bool raised) {
        // As in the last round's order, or otherwise.
        const std::size_t index = !diverged_ && AtPlace(signalId, alarmId, name)
                                      ? place_
                                      : Differs(signalId, alarmId, name);
        ++place_;
        Point& point = points_[index];
        if (point.raised == raised) return false;
        return Change(point, alarmId, name, message, raised);
    }

    // Whether any point changed since the last call.
    bool TakeChanged();

    // The round ended: each alarm name reported since the last call with
    // the alarm id it was last reported under. The same object as the last
    // time when the reports named the same points under the same ids in the
    // same order.
    ReportedIds TakeReportedIds();

private:
    static constexpr std::uint16_t kNoPoint = 0xffff;
    // A point's signal id and alarm id, held once in the process for every
    // cabinet that reports them (SharedIds): one pointer a point.
    struct Ids {
        std::string signalId;
        std::string alarmId;
        bool same;  // the two alike
    };
    static const Ids& SharedIds(const std::string& signalId, const std::string& alarmId);
    struct Point {
        const Ids* ids;
        std::uint16_t name;  // the alarm table's index of the name it was last reported under
        bool raised;
    };

    // The point at the report's place in the order is the one reported:
    // the ids and the name compared, nothing looked up.
    bool AtPlace(const std::string& signalId, const std::string& alarmId,
                 const std::string& name) const {
        if (place_ >= points_.size()) return false;
        const Point& point = points_[place_];
        // A device passes one text as both ids: compared once.
        const bool ids = &signalId == &alarmId && point.ids->same
                             ? point.ids->signalId == signalId
                             : point.ids->signalId == signalId && point.ids->alarmId == alarmId;
        return ids && point.name != kNoPoint && table_[point.name].name == name;
    }
    // The report is not the point at its place: the point it is, found or
    // added, and the round's reports kept from here on.
    std::size_t Differs(const std::string& signalId, const std::string& alarmId,
                        const std::string& name);
    // The point is raised or cleared: said, and kept.
    bool Change(Point& point, const std::string& alarmId, const std::string& name,
                const std::string& message, bool raised);
    // The line of a point raised or cleared.
    void Say(const std::string& alarmId, const std::string& name, const std::string& message,
             bool raised);
    // The point of these ids, added when new.
    std::size_t Find(const std::string& signalId, const std::string& alarmId,
                     const std::string& name);
    // The round's reports differ from the last round's from this one on.
    void Diverge();
    // What the names of the reports so far make.
    ReportedIds IdsOfOrder(std::size_t count) const;
    void Reorder();

    OutputStream& lines_;
    const std::string lead_;
    const AlarmPoint* const table_;  // the alarm table, whose names the points' are
    std::vector<Point> points_;  // in the order the device reports them
    bool changed_ = false;

    // The round in progress.
    std::size_t place_ = 0;  // reports so far
    bool inOrder_ = true;  // each report was of the point at its place
    bool diverged_ = false;  // a report was not as at its place in the last round
    // Once diverged: the point of each report so far, and its name.
    struct Reported {
        std::uint32_t point;
        const std::string* name;  // the alarm table's, or a SharedText
    };
    std::vector<Reported> reported_;
    // Points by their ids, while a round looks them up.
    std::vector<std::uint32_t> byIds_;

    // The last round.
    ReportedIds lastIds_;
    std::size_t lastCount_ = 0;
    bool lastInOrder_ = false;
};

}  // namespace vardex::host
