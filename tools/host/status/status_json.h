#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tools/host/status/status_board.h"

namespace vardex::host {

// /api/status: what the page shows, as one JSON object (docs/reference-host.md
// lists its members). Every text from a file or the device is a JSON string
// in UTF-8, bytes that are not UTF-8 written as \xNN.
std::string StatusJson(const StatusView& view, std::chrono::system_clock::time_point now);

// /api/site: every cabinet in brief (its name, link, last round, rounds and
// raised points per unit), in the site file's order.
std::string SiteJson(const std::vector<std::shared_ptr<const StatusView>>& views,
                     std::chrono::system_clock::time_point now);

}  // namespace vardex::host
