#pragma once

#include <string>

namespace vardex::host {

// A moment of --from or --to: "2026-12-13", "2026-12-13 08:20" or
// "2026-12-13T08:20:01" (a space or a T between date and time; the time
// may stop after the hour or the minute). Returns it as the history
// writes its times, cut where the text stops: "2026-12-13T08:20". Throws
// cli::UsageError naming what for anything else.
std::string ParseStoredTime(const std::string& text, const std::string& what);

}  // namespace vardex::host
