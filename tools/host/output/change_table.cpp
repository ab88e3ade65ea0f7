/*
 * Turns whole records into rows naming each alarm point whose raised state differs from the
 * previous record of the same cabinet and data id. Write reads every point of AlarmTable from the
 * record, compares it with previous_, updates previous_ and formats the rows through Row. The
 * header is put in front of the first rows actually written. Records of the wrong size are skipped
 * and leave the stored state untouched.
 */
#include "tools/host/output/change_table.h"

#include <algorithm>

#include "device/alarm_table.h"
#include "device/register_map.h"
#include "record_device/record_bytes.h"
#include "tools/points/points_format.h"

namespace vardex::host {
namespace {

constexpr const char* kAlreadyRaised = "already raised";

// Pads on the right up to width. Text already that wide or wider is kept whole, so a long value
// pushes later columns out rather than being cut.
std::string Padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string Right(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

}  // namespace

ChangeTable::ChangeTable(TableFormat format, OutputStream& out, bool byCabinet, std::size_t idWidth,
                         std::size_t cabinetWidth)
    : format_(format),
      out_(out),
      byCabinet_(byCabinet),
      idWidth_(std::max<std::size_t>(idWidth, 9)),
      cabinetWidth_(std::max<std::size_t>(cabinetWidth, 7)) {}

std::string ChangeTable::Row(const std::string& time, const std::string& cabinet, std::uint16_t reg,
                             const std::string& name, const char* change,
                             const std::string& id) const {
    // Only cabinet, name and id go through CsvField; time, register and change are written as they
    // are.
    if (format_ == TableFormat::Csv)
        return (byCabinet_ ? points::CsvField(cabinet) + "," : std::string()) + time + "," +
               std::to_string(reg) + "," + points::CsvField(name) + "," + change + "," +
               points::CsvField(id) + "\n";
    // The register is right-aligned in 8 so the numbers line up, and an empty id shows as "-". The
    // name comes last, so it can run to any length.
    return Padded(time, 19) + "  " +
           (byCabinet_ ? Padded(cabinet, cabinetWidth_) + "  " : std::string()) +
           Right(std::to_string(reg), 8) + "  " + Padded(change, 14) + "  " +
           Padded(id.empty() ? "-" : id, idWidth_) + "  " + name + "\n";
}

void ChangeTable::Write(const std::string& time, const std::string& cabinet, std::uint32_t dataId,
                        const std::vector<unsigned char>& record,
                        const std::map<std::string, std::string>& ids) {
    // Any other size is ignored without touching previous_, so the next whole record is compared
    // with the last whole one.
    if (record.size() != kRecordSize) return;
    const std::vector<AlarmPoint>& points = AlarmTable();
    // first is true the first time this cabinet and data id is seen, and its state vector then
    // starts with every point clear.
    auto [at, first] = previous_.try_emplace({cabinet, dataId}, points.size(), false);
    std::vector<bool>& before = at->second;
    std::string text;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const AlarmPoint& point = points[i];
        // A point counts as raised when the 16-bit value at its register's offset in the record is
        // nonzero.
        const bool raised = LoadLE16(record.data() + RecordOffset(point.reg)) != 0;
        // On the first record only raised points are listed; after that, only points that changed.
        // For example, a point raised before and 0 now gives "cleared".
        if (first ? !raised : raised == before[i]) continue;
        before[i] = raised;
        const auto id = ids.find(point.name);
        const char* change = first ? kAlreadyRaised : raised ? "raised" : "cleared";
        // Counted in alreadyRaised_ for the first record and in changes_ otherwise, matching the
        // change text chosen above.
        ++(first ? alreadyRaised_ : changes_);
        text += Row(time, cabinet, point.reg, point.name, change,
                    id == ids.end() ? std::string() : id->second);
    }
    if (text.empty()) return;
    // The header goes with the first record that yields rows, so a run without any change writes
    // nothing at all.
    if (!headerWritten_) {
        text = (format_ == TableFormat::Csv
                    ? std::string(byCabinet_ ? "cabinet," : "") +
                          "time,register,name,change,signal_id\n"
                    : Padded("time", 19) + "  " +
                          (byCabinet_ ? Padded("cabinet", cabinetWidth_) + "  " : std::string()) +
                          "register  " + Padded("change", 14) + "  " +
                          Padded("signal id", idWidth_) + "  name\n") +
               text;
        headerWritten_ = true;
    }
    out_.Write(text);
}

}  // namespace vardex::host
