#include "tools/host/app/history_tables.h"

#include "device/register_map.h"
#include "tools/host/output/record_tables.h"

namespace vardex::host {
namespace {

std::string RangeText(const ReadHistoryCommand& options) {
    if (options.from.empty() && options.to.empty()) return "";
    return std::string(" ") + (options.from.empty() ? "" : "from " + options.from) +
           (options.from.empty() || options.to.empty() ? "" : " ") +
           (options.to.empty() ? "" : "to " + options.to);
}

}  // namespace

int ShowStoredRecords(const HistoryReader& reader, const ReadHistoryCommand& options,
                      const StoredRecordFilter& filter, OutputStream& out, OutputStream& console) {
    RecordTables tables(options.tables.table, options.tables.format, out, reader.HasCabinets());
    std::size_t shown = 0;
    std::size_t leftOut = 0;
    reader.Read(
        options.from, options.to, filter.dataId, options.cabinet, [&](const StoredRecord& stored) {
            if (!stored.notBytes.empty() || stored.bytes.size() != kRecordSize) {
                ++leftOut;
                console.WriteLine("vardex-host: row " + std::to_string(stored.row) +
                                  (stored.cabinet.empty() ? "" : " of " + stored.cabinet) +
                                  " stored " + stored.time + " holds no record (" +
                                  (stored.notBytes.empty()
                                       ? std::to_string(stored.bytes.size()) + " bytes"
                                       : stored.notBytes) +
                                  "); left out");
            } else {
                tables.WriteStored(stored.time, stored.bytes, filter.signalIds, stored.cabinet);
                ++shown;
            }
            return !out.Failure();
        });
    if (const std::optional<std::string> failure = out.Failure()) {
        console.WriteLine("vardex-host: " + *failure);
        return 1;
    }
    console.WriteLine(
        "vardex-host: " + std::to_string(shown) +
        (shown == 1 ? " stored record" : " stored records") + " of " + options.history +
        (filter.dataId ? " (data id " + std::to_string(*filter.dataId) + ")" : std::string()) +
        (options.cabinet.empty() ? std::string() : " of cabinet " + options.cabinet) +
        RangeText(options) +
        (leftOut > 0 ? "; " + std::to_string(leftOut) + " row(s) left out" : std::string()));
    return leftOut > 0 ? 1 : 0;
}

}  // namespace vardex::host
