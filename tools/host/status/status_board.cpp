/*
 * Builds immutable StatusView copies of one cabinet and swaps them in under a mutex. Readers keep
 * the shared pointer they got, even while newer views replace it. StatusView::Point rebuilds a
 * full PointStatus from a reading plus the alarm table row at the same index.
 */
#include "tools/host/status/status_board.h"

#include "device/alarm_table.h"

namespace vardex::host {

namespace {

// The view of a cabinet's state: its points as readings.
std::shared_ptr<StatusView> ViewOf(const HostFacts& host, const CabinetSnapshot& cabinet) {
    auto view = std::make_shared<StatusView>();
    view->host = host;
    view->cabinet.units = cabinet.units;
    view->cabinet.link = cabinet.link;
    view->cabinet.raised = cabinet.raised;
    view->readings.reserve(cabinet.points.size());
    for (const PointStatus& point : cabinet.points)
        view->readings.push_back({point.signalId, point.state, point.value});
    return view;
}

}  // namespace

PointStatus StatusView::Point(std::size_t index) const {
    // at() throws std::out_of_range for an index beyond the table or the readings.
    const AlarmPoint& table = AlarmTable().at(index);
    const PointReading& reading = readings.at(index);
    PointStatus point;
    point.index = index;
    point.unit = AlarmPointUnit(index);
    point.name = table.name;
    point.reg = table.reg;
    point.signalId = reading.signalId;
    point.state = reading.state;
    point.value = reading.value;
    return point;
}

StatusBoard::StatusBoard(const HostFacts& host)
    : host_(host), current_(ViewOf(host_, CabinetState().Snapshot())) {}

void StatusBoard::Publish(const CabinetSnapshot& cabinet, const RoundHistory& rounds) {
    // The view is built before the lock is taken, so only the version and the pointer swap happen
    // under it.
    std::shared_ptr<StatusView> view = ViewOf(host_, cabinet);
    view->rounds = rounds;
    const std::lock_guard<std::mutex> lock(mutex_);
    // The version comes from whatever view is current under the lock. If the current view is 4,
    // this publishes 5, even when PublishRounds ran in between.
    view->version = current_->version + 1;
    current_ = std::move(view);
}

void StatusBoard::PublishRounds(const RoundHistory& rounds) {
    auto view = std::make_shared<StatusView>(*Current());
    view->rounds = rounds;
    const std::lock_guard<std::mutex> lock(mutex_);
    view->version = current_->version + 1;
    current_ = std::move(view);
}

std::shared_ptr<const StatusView> StatusBoard::Current() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

}  // namespace vardex::host
