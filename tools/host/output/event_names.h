#pragma once

#include <set>
#include <string>
#include <vector>

namespace vardex::host {

// Every event the host writes, by the name in its "event" member.
const std::vector<std::string>& EventNames();

// --events-only: "alarm,link" and the like. Throws cli::UsageError for an
// empty list or a name no event has, with the closest names.
std::set<std::string> ParseEventNames(const std::string& text);

}  // namespace vardex::host
