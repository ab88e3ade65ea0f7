/*
 * Holds one cabinet's latest view. Publish builds the new view outside the lock, then swaps it in
 * under the mutex with the next version number. Current hands out the shared pointer, so a reader
 * keeps its view while a newer one replaces it.
 */
#include "tools/host/status_board.h"

namespace vardex::host {

// The first view holds an empty cabinet state and no rounds.
StatusBoard::StatusBoard(const HostFacts& host) : host_(host) {
    auto first = std::make_shared<StatusView>();
    first->host = host_;
    first->cabinet = CabinetState().Snapshot();
    current_ = std::move(first);
}

void StatusBoard::Publish(const CabinetSnapshot& cabinet, const RoundHistory& rounds) {
    auto view = std::make_shared<StatusView>();
    view->host = host_;
    view->cabinet = cabinet;
    view->rounds = rounds;
    const std::lock_guard<std::mutex> lock(mutex_);
    // The version is read under the lock, so concurrent publishers never repeat a number.
    view->version = current_->version + 1;
    current_ = std::move(view);
}

std::shared_ptr<const StatusView> StatusBoard::Current() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

}  // namespace vardex::host
