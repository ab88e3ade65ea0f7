/*
 * Keeps one StatusBoard per cabinet, in the order given, behind an index from cabinet name to
 * position. Current collects every board's view for the site-wide pages.
 */
#include "tools/host/status/site_board.h"

namespace vardex::host {

SiteBoard::SiteBoard(const std::vector<HostFacts>& cabinets, bool site) : site_(site) {
    boards_.reserve(cabinets.size());
    for (const HostFacts& facts : cabinets) {
        // emplace keeps the first index for a repeated name, so Find then returns the earlier
        // cabinet.
        byName_.emplace(facts.cabinet, boards_.size());
        boards_.push_back(std::make_unique<StatusBoard>(facts));
    }
}

const StatusBoard* SiteBoard::Find(const std::string& name) const {
    const auto found = byName_.find(name);
    return found == byName_.end() ? nullptr : boards_[found->second].get();
}

std::vector<std::shared_ptr<const StatusView>> SiteBoard::Current() const {
    std::vector<std::shared_ptr<const StatusView>> views;
    views.reserve(boards_.size());
    for (const auto& board : boards_) views.push_back(board->Current());
    return views;
}

}  // namespace vardex::host
