#pragma once

#include <string>
#include <string_view>

namespace vardex {

// One copy per process of a text many cabinets hold alike: the signal
// ids a site's cabinets share through one signal file, the alarm ids
// their devices report. The text returned stays valid, unchanged, until
// the process ends; the same text gives the same address, so two can be
// compared by address. Safe from any thread.
const std::string& SharedText(std::string_view text);

}  // namespace vardex
