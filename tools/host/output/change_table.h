#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/host/output/output_stream.h"
#include "tools/host/output/shown_table.h"

namespace vardex::host {

// --show changes: what an engineer asks of an hour of records, "what was
// raised, and what came and went", instead of 570 rows a record. One row
// per alarm point whose state differs from the previous record of the same
// cabinet and data id: "raised" or "cleared", with the later record's time;
// the first record of each lists its raised points as "already raised".
// With byCabinet (a site's history) each row names its cabinet (CSV: a
// first column "cabinet"). The header comes with the first row. Text
// columns are as wide as the widest signal id and cabinet name given, so
// that they line up.
class ChangeTable {
public:
    ChangeTable(TableFormat format, OutputStream& out, bool byCabinet = false,
                std::size_t idWidth = 0, std::size_t cabinetWidth = 0);

    // record: a whole record; ids: the signal file's, by alarm name.
    void Write(const std::string& time, const std::string& cabinet, std::uint32_t dataId,
               const std::vector<unsigned char>& record,
               const std::map<std::string, std::string>& ids);

    // Rows written: raised and cleared, and already raised.
    std::size_t Changes() const { return changes_; }
    std::size_t AlreadyRaised() const { return alreadyRaised_; }

private:
    std::string Row(const std::string& time, const std::string& cabinet, std::uint16_t reg,
                    const std::string& name, const char* change, const std::string& id) const;

    TableFormat format_;
    OutputStream& out_;
    const bool byCabinet_;
    const std::size_t idWidth_;
    const std::size_t cabinetWidth_;
    bool headerWritten_ = false;
    // Each point's state in the previous record, in the alarm table's order.
    std::map<std::pair<std::string, std::uint32_t>, std::vector<bool>> previous_;
    std::size_t changes_ = 0;
    std::size_t alreadyRaised_ = 0;
};

}  // namespace vardex::host
