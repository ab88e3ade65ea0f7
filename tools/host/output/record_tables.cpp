/*
 * Renders one record as an alarm table or a register table, in text or CSV, and sends the whole
 * table to the output stream in a single Write. Both public entry points only choose the first CSV
 * column's name, the text heading and the key, then share the private Write. That Write drops
 * other table kinds and records of the wrong size, adds the cabinet when byCabinet_ is set, and
 * writes the CSV header once per instance. It then asks Alarms or Registers for the body. Alarms
 * reads the ids map twice, once to count and once to list; Registers walks every register in
 * order.
 */
#include "tools/host/output/record_tables.h"

#include <algorithm>
#include <cstdio>

#include "device/alarm_table.h"
#include "device/register_map.h"
#include "record_device/record_bytes.h"
#include "tools/points/points_format.h"

namespace vardex::host {
namespace {

// Reads the register's value at the offset RecordOffset gives. It is reached only after Write has
// checked that record.size() equals kRecordSize.
std::uint16_t RegisterValue(const std::vector<unsigned char>& record, std::uint16_t reg) {
    return LoadLE16(record.data() + RecordOffset(reg));
}

// Text as wide as width or wider comes back unchanged, so a long id shifts the rest of its row
// instead of being cut. For example, Padded("-", 9) gives "-" followed by eight spaces.
std::string Padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Right-aligns the text: Right("42", 8) gives six spaces, then "42".
std::string Right(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

}  // namespace

void RecordTables::Write(unsigned long round, const std::vector<unsigned char>& record,
                         const std::map<std::string, std::string>& reportedIds,
                         const std::string& cabinet) {
    // The round number is both the heading ("round 3") and the CSV key ("3").
    Write("round", "round " + std::to_string(round), std::to_string(round), record, reportedIds,
          cabinet);
}

void RecordTables::WriteStored(const std::string& time, const std::vector<unsigned char>& record,
                               const std::map<std::string, std::string>& signalIds,
                               const std::string& cabinet) {
    Write("time", "stored " + time, time, record, signalIds, cabinet);
}

void RecordTables::Write(std::string keyName, std::string label, std::string key,
                         const std::vector<unsigned char>& record,
                         const std::map<std::string, std::string>& ids,
                         const std::string& cabinet) {
    // None, Changes and a record of any other size produce no output and leave headerWritten_
    // untouched.
    if ((table_ != ShownTable::Alarms && table_ != ShownTable::Registers) ||
        record.size() != kRecordSize)
        return;
    // The cabinet becomes the first CSV column, passed through CsvField. An empty cabinet leaves
    // the text heading as it was but still adds an empty first column.
    if (byCabinet_) {
        keyName = "cabinet," + keyName;
        key = points::CsvField(cabinet) + "," + key;
        if (!cabinet.empty()) label = cabinet + ": " + label;
    }
    // Held across the header check, the body and the write, so tables from two threads never
    // interleave and the header appears only once.
    const std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    // The header takes its first column's name from the first call only. Mixing Write and
    // WriteStored on one instance therefore keeps whichever name came first.
    if (format_ == TableFormat::Csv && !headerWritten_)
        text = keyName + (table_ == ShownTable::Alarms ? ",register,name,state,signal_id\n"
                                                       : ",register,value\n");
    headerWritten_ = true;
    text += table_ == ShownTable::Alarms ? Alarms(label, key, record, ids)
                                         : Registers(label, key, record);
    out_.Write(text);
}

std::string RecordTables::Alarms(const std::string& label, const std::string& key,
                                 const std::vector<unsigned char>& record,
                                 const std::map<std::string, std::string>& reportedIds) const {
    // Starts at 9, the width of the "signal id" heading, and grows to the longest id, so the
    // column lines up.
    std::size_t idWidth = 9;
    std::size_t raised = 0;
    std::size_t raisedNotConfigured = 0;
    for (const auto& [name, id] : reportedIds) idWidth = std::max(idWidth, id.size());
    // A raised point whose name maps to a non-empty id counts as raised. One missing from the map,
    // or mapped to an empty id, counts as raised but not configured.
    for (const AlarmPoint& point : AlarmTable())
        if (RegisterValue(record, point.reg) != 0) {
            const auto reported = reportedIds.find(point.name);
            ++(reported == reportedIds.end() || reported->second.empty() ? raisedNotConfigured
                                                                         : raised);
        }

    std::string text;
    // The heading counts every point, even with raisedOnly. "configured" is the map's size, not
    // the raised count. For example, 2 raised with ids and 1 without read "2 raised, … configured,
    // 1 more raised but not configured".
    if (format_ == TableFormat::Text)
        text = label + ": " + std::to_string(kAlarmPointCount) + " alarm points, " +
               std::to_string(raised) + " raised, " + std::to_string(reportedIds.size()) +
               " configured" +
               (raisedNotConfigured > 0
                    ? ", " + std::to_string(raisedNotConfigured) + " more raised but not configured"
                    : std::string()) +
               "\n" + "register  state   " + Padded("signal id", idWidth) + "  name\n";
    for (const AlarmPoint& point : AlarmTable()) {
        const bool isRaised = RegisterValue(record, point.reg) != 0;
        if (raisedOnly_ && !isRaised) continue;
        const auto reported = reportedIds.find(point.name);
        // A point absent from the map gets an empty id: CSV writes an empty field, and text shows
        // "-".
        const std::string id = reported == reportedIds.end() ? std::string() : reported->second;
        if (format_ == TableFormat::Csv)
            text += key + "," + std::to_string(point.reg) + "," + points::CsvField(point.name) +
                    "," + (isRaised ? "raised" : "clear") + "," + points::CsvField(id) + "\n";
        else
            text += Right(std::to_string(point.reg), 8) + "  " +
                    (isRaised ? "raised  " : "clear   ") + Padded(id.empty() ? "-" : id, idWidth) +
                    "  " + point.name + "\n";
    }
    return text;
}

std::string RecordTables::Registers(const std::string& label, const std::string& key,
                                    const std::vector<unsigned char>& record) const {
    std::string text;
    if (format_ == TableFormat::Text)
        text = label + ": registers " + std::to_string(kFirstRegister) + " to " +
               std::to_string(kLastRegister) + "\nregister  value   hex\n";
    // One row for each register from kFirstRegister through kLastRegister, both ends included.
    for (std::uint16_t reg = kFirstRegister; reg <= kLastRegister; ++reg) {
        const std::uint16_t value = RegisterValue(record, reg);
        if (format_ == TableFormat::Csv) {
            text += key + "," + std::to_string(reg) + "," + std::to_string(value) + "\n";
        } else {
            // Eight bytes hold four hex digits and the NUL. A 16-bit value never needs more, and
            // 255 prints as "00ff".
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04x", value);
            text += Right(std::to_string(reg), 8) + "  " + Right(std::to_string(value), 5) + "  " +
                    hex + "\n";
        }
    }
    return text;
}

}  // namespace vardex::host
