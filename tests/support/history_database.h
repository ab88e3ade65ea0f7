#pragma once

#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace vardex::testing {

// A connection to a history database, held by the test: a reader with an
// open transaction keeps the writer from committing.
class Database {
public:
    explicit Database(const std::string& path) {
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) ADD_FAILURE() << "cannot open " << path;
        db_.reset(db);
    }
    // Runs statements; returns the first column of the last row read, or -1.
    long long Exec(const std::string& sql) {
        long long value = -1;
        char* error = nullptr;
        const int result = sqlite3_exec(
            db_.get(), sql.c_str(),
            [](void* out, int, char** columns, char**) {
                *static_cast<long long*>(out) = columns[0] != nullptr ? std::atoll(columns[0]) : -1;
                return 0;
            },
            &value, &error);
        if (result != SQLITE_OK) ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "?");
        sqlite3_free(error);
        return value;
    }

private:
    struct Close {
        void operator()(sqlite3* db) const { sqlite3_close(db); }
    };
    std::unique_ptr<sqlite3, Close> db_;
};

}  // namespace vardex::testing
