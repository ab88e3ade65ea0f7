/*
 * Answers one request path and query: the page and its two files come from text compiled into the
 * program, /api/status picks a single cabinet's board, and /api/site and /metrics are built from
 * the current views of all boards. Anything else is a 404. Each answer reads the clock and the
 * boards at the moment of the request.
 */
#include "tools/host/status/status_site.h"

#include <chrono>

#include "tools/host/status/status_json.h"
#include "tools/host/status/status_metrics.h"
#include "tools/host/status/status_page.h"

namespace vardex::host {
namespace {

constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kJson = "application/json; charset=utf-8";

// A named cabinet must be one that the host polls. Without a name, only a host with exactly one
// board answers. A host with zero boards gets the 404 that reads "polls 0 cabinets".
HttpResource CabinetStatus(const HttpQuery& query, const SiteBoard& boards) {
    const auto named = query.find("cabinet");
    const StatusBoard* board = nullptr;
    if (named != query.end()) {
        board = boards.Find(named->second);
        if (board == nullptr)
            return {404, kText, "No cabinet of that name: /api/site lists the cabinets.\n"};
    } else if (boards.Size() == 1) {
        board = &boards.Cabinet(0);
    } else {
        return {404, kText,
                "This host polls " + std::to_string(boards.Size()) +
                    " cabinets: /api/status?cabinet=NAME, /api/site lists them.\n"};
    }
    // The view comes from the board's Current() once, so the whole JSON describes a single
    // publication.
    return {200, kJson, StatusJson(*board->Current(), std::chrono::system_clock::now())};
}

}  // namespace

HttpResource StatusResource(const std::string& path, const HttpQuery& query,
                            const SiteBoard& boards) {
    // Each body is a copy of the compiled text.
    if (path == "/") return {200, "text/html; charset=utf-8", std::string(kStatusPageHtml)};
    if (path == "/status.css") return {200, "text/css; charset=utf-8", std::string(kStatusPageCss)};
    if (path == "/status.js")
        return {200, "text/javascript; charset=utf-8", std::string(kStatusPageJs)};
    if (path == "/api/status") return CabinetStatus(query, boards);
    if (path == "/api/site")
        return {200, kJson, SiteJson(boards.Current(), std::chrono::system_clock::now())};
    // The version in the content type names the exposition format that MetricsText writes.
    if (path == "/metrics")
        return {200, "text/plain; version=0.0.4; charset=utf-8", MetricsText(boards.Current())};
    return {404, kText, "Not found: this host serves /, /api/status, /api/site and /metrics.\n"};
}

}  // namespace vardex::host
