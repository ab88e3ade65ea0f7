#pragma once

namespace vardex::host {

// --show: the table printed of a record, and its format.
enum class ShownTable { None, Alarms, Registers };
enum class TableFormat { Text, Csv };

}  // namespace vardex::host
