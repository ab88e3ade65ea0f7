#pragma once

#include <cstddef>

namespace vardex::host {

// Without --history, the newest this many records are kept in memory, of
// all cabinets together.
constexpr std::size_t kMemoryHistoryRecords = 100;

}  // namespace vardex::host
