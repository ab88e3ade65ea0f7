#pragma once

#include <chrono>
#include <string>

#include "tools/host/status_board.h"

namespace vardex::host {

// /api/status: what the page shows, as one JSON object (docs/reference-host.md
// lists its members). Every text from a file or the device is a JSON string
// in UTF-8, bytes that are not UTF-8 written as \xNN.
std::string StatusJson(const StatusView& view, std::chrono::system_clock::time_point now);

}  // namespace vardex::host
