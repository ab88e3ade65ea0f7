/*
 * Answers one request path for a host with a single board. The page files are compiled text, while
 * /api/status and /metrics are made from the board's current view at request time. Any other path
 * gets a 404.
 */
#include "tools/host/status_site.h"

#include <chrono>

#include "tools/host/status_json.h"
#include "tools/host/status_metrics.h"
#include "tools/host/status_page.h"

namespace vardex::host {

HttpResource StatusResource(const std::string& path, const StatusBoard& board) {
    if (path == "/") return {200, "text/html; charset=utf-8", std::string(kStatusPageHtml)};
    if (path == "/status.css") return {200, "text/css; charset=utf-8", std::string(kStatusPageCss)};
    if (path == "/status.js")
        return {200, "text/javascript; charset=utf-8", std::string(kStatusPageJs)};
    // Each answer calls Current() once, so it is built from a single view throughout.
    if (path == "/api/status")
        return {200, "application/json; charset=utf-8",
                StatusJson(*board.Current(), std::chrono::system_clock::now())};
    if (path == "/metrics")
        return {200, "text/plain; version=0.0.4; charset=utf-8", MetricsText(*board.Current())};
    return {404, "text/plain; charset=utf-8",
            "Not found: this host serves /, /api/status and /metrics.\n"};
}

}  // namespace vardex::host
