#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/host/output/output_stream.h"
#include "tools/host/output/shown_table.h"

namespace vardex::host {

// --show: after each completed round, a table read from the published
// record, what an engineer otherwise gets from a generic Modbus poller and
// a spreadsheet.

// With byCabinet (a site), each table is headed by its cabinet's name and
// CSV has a first column "cabinet". With raisedOnly the alarm tables list
// only the raised points (the text heading still counts them all). Safe
// from any thread: a table is written whole.
class RecordTables {
public:
    RecordTables(ShownTable table, TableFormat format, OutputStream& out, bool byCabinet = false,
                 bool raisedOnly = false)
        : table_(table),
          format_(format),
          out_(out),
          byCabinet_(byCabinet),
          raisedOnly_(raisedOnly) {}

    // Alarms: every alarm point with its register, state (its flag register
    // nonzero: raised) and the signal id the device reported it under this
    // round (none: the signal file does not configure it). Registers: every
    // register from 1682 to 3476 with its value. CSV has one header line for
    // the whole run and the round in its first column.
    void Write(unsigned long round, const std::vector<unsigned char>& record,
               const std::map<std::string, std::string>& reportedIds,
               const std::string& cabinet = "");
    // A record read back from the history: the time it was stored takes
    // the round's place ("time" heads the first CSV column), and the ids
    // are the signal file's.
    void WriteStored(const std::string& time, const std::vector<unsigned char>& record,
                     const std::map<std::string, std::string>& signalIds,
                     const std::string& cabinet = "");

private:
    // label: "round 3" or "stored 2026-12-13T08:20:01", the text table's
    // heading; key: the first CSV column's value.
    void Write(std::string keyName, std::string label, std::string key,
               const std::vector<unsigned char>& record,
               const std::map<std::string, std::string>& ids, const std::string& cabinet);
    std::string Alarms(const std::string& label, const std::string& key,
                       const std::vector<unsigned char>& record,
                       const std::map<std::string, std::string>& reportedIds) const;
    std::string Registers(const std::string& label, const std::string& key,
                          const std::vector<unsigned char>& record) const;

    ShownTable table_;
    TableFormat format_;
    OutputStream& out_;
    const bool byCabinet_;
    const bool raisedOnly_;
    std::mutex mutex_;
    bool headerWritten_ = false;
};

}  // namespace vardex::host
