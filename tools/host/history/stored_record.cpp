/*
 * Copies the record column of a row being read into a StoredRecord: a blob's bytes, or a word
 * naming what the column held instead.
 */
#include "tools/host/history/stored_record.h"

#include <sqlite3.h>

namespace vardex::host {

void ReadRecordColumn(sqlite3_stmt* row, int column, StoredRecord& stored) {
    switch (sqlite3_column_type(row, column)) {
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(row, column));
            // For a zero-length blob SQLite gives a null pointer and 0 bytes, and nothing is
            // copied.
            stored.bytes.assign(bytes, bytes + sqlite3_column_bytes(row, column));
            break;
        }
        case SQLITE_NULL: stored.notBytes = "NULL"; break;
        case SQLITE_TEXT: stored.notBytes = "text"; break;
        // Both SQLITE_INTEGER and SQLITE_FLOAT land here.
        default: stored.notBytes = "a number"; break;
    }
}

}  // namespace vardex::host
