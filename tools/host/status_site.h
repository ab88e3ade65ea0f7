#pragma once

#include <string>

#include "tools/host/http_server.h"
#include "tools/host/status_board.h"

namespace vardex::host {

// What the host serves with --http: the page and its two files, /metrics
// and /api/status, made from the board's current view; 404 for anything
// else.
HttpResource StatusResource(const std::string& path, const StatusBoard& board);

}  // namespace vardex::host
