#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/host/status/status_board.h"

namespace vardex::host {

// What --http shows: one StatusBoard per cabinet, in the site file's order
// (one, unnamed, for --config).
class SiteBoard {
public:
    // site: the host runs a site file, whose cabinets carry their names in
    // what is served; each cabinet's facts name it.
    SiteBoard(const std::vector<HostFacts>& cabinets, bool site);

    std::size_t Size() const { return boards_.size(); }
    bool IsSite() const { return site_; }
    StatusBoard& Cabinet(std::size_t index) { return *boards_.at(index); }
    const StatusBoard& Cabinet(std::size_t index) const { return *boards_.at(index); }
    // The cabinet of that name; null when none has it.
    const StatusBoard* Find(const std::string& name) const;
    // Every cabinet's current view, in order.
    std::vector<std::shared_ptr<const StatusView>> Current() const;

private:
    const bool site_;
    std::vector<std::unique_ptr<StatusBoard>> boards_;
    std::map<std::string, std::size_t> byName_;
};

}  // namespace vardex::host
