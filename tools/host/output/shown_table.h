#pragma once

namespace vardex::host {

// --show: the table printed of a record, and its format. Changes: the
// alarm points' transitions between records, read from the history only.
enum class ShownTable { None, Alarms, Registers, Changes };
enum class TableFormat { Text, Csv };

}  // namespace vardex::host
