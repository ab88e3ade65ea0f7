#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/host/history/stored_record.h"
#include "tools/host/history/stored_time.h"

struct sqlite3;

namespace vardex::host {

// The history written by --history, read back without changing it: the
// rows in the order they were stored, within a range of time and of one
// data id or of all.
class HistoryReader {
public:
    // Throws std::runtime_error naming the file and the reason when it does
    // not exist, is no SQLite database, or has no records table.
    explicit HistoryReader(const std::string& path);

    // Whether any row names a cabinet (a site's history).
    bool HasCabinets() const;
    // The names of the cabinets with rows, sorted.
    std::vector<std::string> Cabinets() const;

    // Calls each(row) for every row of cabinet (empty: any) whose time is at
    // or after from and at or before to (both as ParseStoredTimeRange gives them; a moment cut
    // short covers all of it, so to "2026-12-13" takes the whole day; empty: no bound). Returns the
    // rows given; stops early when each returns false. Throws std::runtime_error when the file
    // cannot be read.
    std::size_t Read(const std::string& from, const std::string& to,
                     std::optional<std::uint32_t> dataId, const std::string& cabinet,
                     const std::function<bool(const StoredRecord&)>& each) const;

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    [[noreturn]] void Fail(const std::string& what) const;

    std::string path_;
    std::unique_ptr<sqlite3, Close> db_;
    // A history written before cabinets had names has no cabinet column:
    // its rows are all the one cabinet's. Read only, it is not given one.
    bool cabinetColumn_ = false;
};

}  // namespace vardex::host
