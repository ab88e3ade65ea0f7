#pragma once

#include <chrono>
#include <string>

namespace vardex {

// The local time now in ISO 8601 with milliseconds and the offset from UTC
// in force: "2026-12-12T22:56:32.041+08:00". Events carry it, so that lines
// from machines in different zones, or written across a change to summer
// time, still order and compare.
std::string LocalTimestamp();
// The same for a moment read from the clock earlier.
std::string LocalTimestamp(std::chrono::system_clock::time_point when);

}  // namespace vardex
