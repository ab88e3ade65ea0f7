#pragma once

#include <string_view>

// The status page's files, compiled into the program from
// tools/host/status/status_page/: the page needs nothing from the network.
namespace vardex::host {

extern const std::string_view kStatusPageHtml;
extern const std::string_view kStatusPageCss;
extern const std::string_view kStatusPageJs;

}  // namespace vardex::host
