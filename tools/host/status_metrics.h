#pragma once

#include <string>

#include "tools/host/status_board.h"

namespace vardex::host {

// /metrics: the Prometheus text exposition format, version 0.0.4.
std::string MetricsText(const StatusView& view);

// A label value as the format writes it between quotes: backslash, double
// quote and line feed escaped; bytes that are not UTF-8 as \xNN text.
std::string LabelValue(const std::string& text);

}  // namespace vardex::host
