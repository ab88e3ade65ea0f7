#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/host/status/status_board.h"

namespace vardex::host {

// /metrics: the Prometheus text exposition format, version 0.0.4, of every
// cabinet. site: the host runs a site file; every sample then carries a
// "cabinet" label, and only raised points have a per-point sample.
std::string MetricsText(const std::vector<std::shared_ptr<const StatusView>>& views, bool site);

// A label value as the format writes it between quotes: backslash, double
// quote and line feed escaped; bytes that are not UTF-8 as \xNN text.
std::string LabelValue(const std::string& text);

}  // namespace vardex::host
