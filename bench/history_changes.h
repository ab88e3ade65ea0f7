#pragma once

namespace vardex::bench {

// history_changes_hour: an hour of one cabinet's records read back as
// their changes, as --read-history --show changes does.
void RegisterHistoryBenchmarks();

}  // namespace vardex::bench
