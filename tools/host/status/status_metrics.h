#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/host/status/status_board.h"

namespace vardex::host {

// /metrics: the Prometheus text exposition format, version 0.0.4, of every
// cabinet. The same series with one cabinet as with a site: every sample
// carries a "cabinet" label (CabinetLabel), only raised configured points
// have a per-point sample, label values that are words are snake_case.
std::string MetricsText(const std::vector<std::shared_ptr<const StatusView>>& views);

// The cabinet's name in the site file; the one cabinet of --config, which
// has none, is named by its data id ("5156").
std::string CabinetLabel(const HostFacts& host);

// A label value as the format writes it between quotes: backslash, double
// quote and line feed escaped; bytes that are not UTF-8 as \xNN text.
std::string LabelValue(const std::string& text);

}  // namespace vardex::host
