/*
 * Reads a history's stored records through HistoryReader and writes them as record tables or as a
 * change table. A filter decides which rows are taken and with which signal ids each row is shown:
 * one cabinet's ids, or each site cabinet's by name. Column widths are fixed from the filter
 * before any row is read. Rows that hold no whole record are named on the console and counted. A
 * closing line sums up what was shown, and the counts give the exit status.
 */
#include "tools/host/app/history_tables.h"

#include <algorithm>

#include "device/register_map.h"
#include "tools/host/output/change_table.h"
#include "tools/host/output/record_tables.h"

namespace vardex::host {
namespace {

std::string RangeText(const ReadHistoryCommand& options) {
    // Examples: only --from gives " from a"; both give " from a to b"; neither gives "".
    if (options.from.empty() && options.to.empty()) return "";
    return std::string(" ") + (options.from.empty() ? "" : "from " + options.from) +
           (options.from.empty() || options.to.empty() ? "" : " ") +
           (options.to.empty() ? "" : "to " + options.to);
}

// The ids a row is shown with; none: the row is not one the filter takes.
const CabinetIds* IdsOf(const StoredRecordFilter& filter, const StoredRecord& stored) {
    // Without a site every row is taken and shown with the one cabinet's ids. With a site, the
    // row's cabinet must be listed, and when that cabinet has a data id the row's data id must
    // equal it.
    if (!filter.site) return &filter.cabinet;
    const auto found = filter.site->find(stored.cabinet);
    if (found == filter.site->end()) return nullptr;
    const CabinetIds& ids = found->second;
    return ids.dataId && *ids.dataId != stored.dataId ? nullptr : &ids;
}

std::string Counted(std::size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

int ShowStoredRecords(const HistoryReader& reader, const ReadHistoryCommand& options,
                      const StoredRecordFilter& filter, OutputStream& out, OutputStream& console) {
    const bool byCabinet = reader.HasCabinets();
    const bool changes = options.tables.table == ShownTable::Changes;
    RecordTables tables(options.tables.table, options.tables.format, out, byCabinet,
                        options.tables.raisedOnly);
    std::size_t idWidth = 0;
    std::size_t cabinetWidth = 0;
    // The widths come from the longest signal id and the longest cabinet name in the filter. They
    // are fixed before the first row, so every change row is aligned the same way.
    const auto widen = [&](const CabinetIds& ids) {
        for (const auto& [name, id] : ids.signalIds) idWidth = std::max(idWidth, id.size());
    };
    widen(filter.cabinet);
    if (filter.site)
        for (const auto& [name, ids] : *filter.site) {
            widen(ids);
            cabinetWidth = std::max(cabinetWidth, name.size());
        }
    ChangeTable changeTable(options.tables.format, out, byCabinet, idWidth, cabinetWidth);
    std::size_t shown = 0;
    std::size_t leftOut = 0;
    // A site's rows are told apart by cabinet here: one pass in the order
    // stored, whichever cabinets share the file.
    const std::optional<std::uint32_t> dataId = filter.site ? std::nullopt : filter.cabinet.dataId;
    reader.Read(options.from, options.to, dataId, options.cabinet, [&](const StoredRecord& stored) {
        const CabinetIds* ids = IdsOf(filter, stored);
        // Returning true goes on to the next row without counting this one.
        if (ids == nullptr) return true;
        // A row is left out when it carries something other than bytes, or its size is not
        // kRecordSize. The console line names its row, its cabinet if any and what it held, for
        // example "(12 bytes)".
        if (!stored.notBytes.empty() || stored.bytes.size() != kRecordSize) {
            ++leftOut;
            console.WriteLine("vardex-host: row " + std::to_string(stored.row) +
                              (stored.cabinet.empty() ? "" : " of " + stored.cabinet) + " stored " +
                              stored.time + " holds no record (" +
                              (stored.notBytes.empty()
                                   ? std::to_string(stored.bytes.size()) + " bytes"
                                   : stored.notBytes) +
                              "); left out");
        } else if (changes) {
            changeTable.Write(stored.time, stored.cabinet, stored.dataId, stored.bytes,
                              ids->signalIds);
            ++shown;
        } else {
            tables.WriteStored(stored.time, stored.bytes, ids->signalIds, stored.cabinet);
            ++shown;
        }
        // Reading stops at the first failed write to out.
        return !out.Failure();
    });
    // A failed output ends with status 1 before the closing line, whatever was shown.
    if (const std::optional<std::string> failure = out.Failure()) {
        console.WriteLine("vardex-host: " + *failure);
        return 1;
    }
    console.WriteLine(
        "vardex-host: " + Counted(shown, "stored record", "stored records") + " of " +
        options.history +
        (!filter.site && filter.cabinet.dataId
             ? " (data id " + std::to_string(*filter.cabinet.dataId) + ")"
             : std::string()) +
        (options.cabinet.empty() ? std::string() : " of cabinet " + options.cabinet) +
        (!filter.site ? std::string()
         : options.cabinet.empty()
             ? " of the " + Counted(filter.site->size(), "cabinet", "cabinets") + " of " +
                   options.site
             : " of " + options.site) +
        RangeText(options) +
        (changes ? ": " + Counted(changeTable.Changes(), "change", "changes") + ", " +
                       Counted(changeTable.AlreadyRaised(), "point", "points") + " already raised"
                 : std::string()) +
        (leftOut > 0 ? "; " + std::to_string(leftOut) + " row(s) left out" : std::string()));
    // Left-out rows make the status 1 even though every other row was shown.
    return leftOut > 0 ? 1 : 0;
}

}  // namespace vardex::host
