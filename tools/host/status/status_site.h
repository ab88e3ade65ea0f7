#pragma once

#include <string>

#include "tools/host/status/site_board.h"
#include "tools/http/web_server.h"

namespace vardex::host {

using http::HttpQuery;
using http::HttpResource;

// What the host serves with --http: the page and its two files, /metrics,
// /api/site (every cabinet in brief) and /api/status (one cabinet:
// ?cabinet=NAME, which a host of one cabinet may leave out), made from the
// boards' current views; 404 for anything else and for a cabinet it does
// not poll.
HttpResource StatusResource(const std::string& path, const HttpQuery& query,
                            const SiteBoard& boards);

}  // namespace vardex::host
