#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/alarm_table.h"
#include "tools/host/cabinet/reported_ids.h"
#include "tools/host/cabinet/round_history.h"

namespace vardex::host {

using WallClock = std::chrono::system_clock;

// What the host knows of one alarm point.
enum class PointState : std::uint8_t {
    Unknown,  // no record yet
    Clear,  // configured, its register zero
    Raised,  // configured, its register nonzero
    NotConfigured,  // no signal id, its register zero: the device never reports it
    RaisedNotConfigured,  // no signal id, its register nonzero: raised, but the site host never
                          // hears of it
};

// "raised", "clear", "not configured", "raised, not configured", "unknown".
std::string PointStateText(PointState state);
bool IsRaised(PointState state);

// 0 is the cabinet, 1 to 4 the air conditioners.
constexpr unsigned kUnitCount = 1 + kAirConditioners;

// "列头柜" for unit 0, "空调#3" for unit 3: the names' own spelling.
std::string UnitName(unsigned unit);

struct PointStatus {
    std::size_t index = 0;  // in the alarm table
    unsigned unit = 0;
    std::string name;
    std::uint16_t reg = 0;
    std::string signalId;  // empty: not configured
    PointState state = PointState::Unknown;
    std::uint16_t value = 0;  // the register's raw value in the last record
};

struct UnitCounts {
    std::size_t points = 0;
    std::size_t configured = 0;
    std::size_t raised = 0;  // configured and raised
    std::size_t raisedNotConfigured = 0;
};

enum class LinkState {
    Unknown,  // no round has reached the cabinet or failed to
    Up,
    Lost,
};

struct LinkStatus {
    LinkState state = LinkState::Unknown;
    WallClock::time_point lostSince{};  // Lost: the end of the first failed round
    std::string reason;  // Lost: why the first failed round failed
    // The end of the last round that published a record; empty before one.
    std::optional<WallClock::time_point> lastContact;
};

// A point raised, since the first round this host saw it so. Kept only
// while the point is raised: what was raised before the host started, or
// while it could not reach the cabinet, dates from the record that showed it.
struct RaisedSince {
    std::size_t index = 0;  // in the alarm table
    unsigned long round = 0;
    WallClock::time_point since{};  // the end of that round
    bool firstRecord = false;  // raised in the first record the host read
};

// A consistent copy of the whole state, for another thread to read.
struct CabinetSnapshot {
    std::vector<PointStatus> points;  // all 570, in table order
    std::array<UnitCounts, kUnitCount> units{};
    LinkStatus link;
    std::vector<RaisedSince> raised;  // every raised point, newest first

    std::size_t Configured() const;
    std::size_t Raised() const;  // configured points raised
    std::size_t RaisedNotConfigured() const;
};

// One round as the host saw it: how it ended (the cabinet's RoundRecord
// keeps that), and what it published.
struct RoundReport : LastRound {
    std::vector<unsigned char> record;  // the published record; empty when none
    // Alarm name to the signal id the device reported it under this round.
    ReportedIds reportedIds;
};

struct AlarmChange {
    PointStatus point;  // as it is after the round
    bool raised = false;  // false: cleared
};

struct LinkChange {
    bool lost = false;  // false: back
    std::string reason;  // why it was lost
    WallClock::time_point since{};  // when it was lost
    double lostSeconds = 0;  // back: how long it was lost
};

struct RoundChanges {
    std::vector<AlarmChange> alarms;  // in table order
    std::optional<LinkChange> link;
};

// The cabinet as the rounds have shown it: every alarm point with its
// configuration and state, the counts per unit, the link. The host feeds it after every round; what
// changed comes back. Safe from any thread. Holds little per cabinet: a site keeps one for each.
class CabinetState {
public:
    CabinetState();

    // The signal file's ids (alarm name to signal id), known before the
    // first round. A round that publishes a record replaces them with the
    // ids the device reported under it.
    void Configure(const std::map<std::string, std::string>& signalIds);

    // A round with a record of the wrong size counts as a round without one.
    // The first record counts every raised point as raised, since that
    // round.
    RoundChanges AddRound(const RoundReport& round);

    CabinetSnapshot Snapshot() const;
    // The same without the points: the counts, the link and the last round.
    CabinetSnapshot Overview() const;

private:
    // What is a cabinet's own of a point is its register's value and its
    // state; its name, unit and register are the alarm table's, its signal
    // id ids_'s, each held once for every cabinet of the process.
    PointStatus Status(std::size_t index) const;
    void Recount();
    void UpdateRaised(const std::vector<AlarmChange>& changes,
                      std::vector<RaisedSince> newlyRaised);

    mutable std::mutex mutex_;
    CabinetSnapshot state_;  // its points left empty: values_ and states_ hold them
    // The points' registers as the last record held them, their bytes in
    // table order: the table's runs of registers lie alike in the record,
    // so a round like the last compares a run at a time.
    std::vector<unsigned char> values_;
    std::vector<PointState> states_;  // in table order
    ReportedIds ids_;  // the points' signal ids
    bool idsOfRound_ = false;  // ids_ are those of the last record's round
    bool hadRecord_ = false;
};

}  // namespace vardex::host
