#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace vardex::host {

// The host's history of stored records, in an SQLite database: one row per
// record (local time, data id, bytes), newest last. An empty path keeps the
// history in memory only.
class HistoryStore {
public:
    // Throws std::runtime_error naming the file and SQLite's reason.
    explicit HistoryStore(const std::string& path);

    void Save(std::uint32_t dataId, const unsigned char* bytes, unsigned int length);
    std::optional<std::vector<unsigned char>> Newest() const;
    std::size_t Count() const;

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    void Fail(const std::string& what) const;

    std::string path_;
    std::unique_ptr<sqlite3, Close> db_;
};

}  // namespace vardex::host
