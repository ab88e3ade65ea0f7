#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "tools/host/app/command.h"
#include "tools/host/history/history_reader.h"
#include "tools/host/output/output_stream.h"

namespace vardex::host {

// What one cabinet's rows are read with: its data id (empty: every one)
// and the signal ids of its alarm points.
struct CabinetIds {
    std::optional<std::uint32_t> dataId;
    std::map<std::string, std::string> signalIds;
};

// What --read-history reads besides the history: without a site, the
// --config cabinet's ids (or none: every row); with a site, each cabinet's
// by name, and only their rows are shown.
struct StoredRecordFilter {
    CabinetIds cabinet;
    std::optional<std::map<std::string, CabinetIds>> site;
};

// --read-history: the stored records of the history within --from and --to,
// as --show tables (or the changes between them) on out in --format, a
// closing line on err. A row that holds no whole record is named and left
// out. Returns the exit status: 0 when every row in range was shown, 1 when
// one was left out or an output failed. Throws std::runtime_error when the
// history cannot be read.
int ShowStoredRecords(const HistoryReader& reader, const ReadHistoryCommand& command,
                      const StoredRecordFilter& filter, OutputStream& out, OutputStream& console);

}  // namespace vardex::host
