#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3_stmt;

namespace vardex::host {

// One row of the history as it is read back, by --restore or --read-history.
struct StoredRecord {
    long long row = 0;  // the row's id
    std::string time;  // local time as stored: "2026-12-13T08:20:01"
    std::uint32_t dataId = 0;
    std::string cabinet;  // empty: NULL, the one cabinet of a --config host
    std::vector<unsigned char> bytes;  // as stored, whatever its length
    std::string notBytes;  // "NULL", "text", "a number" when the row holds no bytes
};

// Fills bytes, or notBytes, from the record column of a row being read.
void ReadRecordColumn(sqlite3_stmt* row, int column, StoredRecord& stored);

}  // namespace vardex::host
