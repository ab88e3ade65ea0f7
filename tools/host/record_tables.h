#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/host/output_stream.h"

namespace vardex::host {

// --show: after each completed round, a table read from the published
// record, what an engineer otherwise gets from a generic Modbus poller and
// a spreadsheet.
enum class ShownTable { None, Alarms, Registers };
enum class TableFormat { Text, Csv };

class RecordTables {
public:
    RecordTables(ShownTable table, TableFormat format, OutputStream& out)
        : table_(table), format_(format), out_(out) {}

    // Alarms: every alarm point with its register, state (its flag register
    // nonzero: raised) and the signal id the device reported it under this
    // round (none: the signal file does not configure it). Registers: every
    // register from 1682 to 3476 with its value. CSV has one header line for
    // the whole run and the round in its first column.
    void Write(unsigned long round, const std::vector<unsigned char>& record,
               const std::map<std::string, std::string>& reportedIds);

private:
    std::string Alarms(unsigned long round, const std::vector<unsigned char>& record,
                       const std::map<std::string, std::string>& reportedIds) const;
    std::string Registers(unsigned long round, const std::vector<unsigned char>& record) const;

    ShownTable table_;
    TableFormat format_;
    OutputStream& out_;
    bool headerWritten_ = false;
};

}  // namespace vardex::host
