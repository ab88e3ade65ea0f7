#include "bench/history_changes.h"

#include <fcntl.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "device/alarm_table.h"
#include "device/register_map.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"
#include "tools/common/unique_fd.h"
#include "tools/host/app/read_history_command.h"
#include "tools/host/history/history_store.h"
#include "tools/host/output/output_stream.h"

namespace vardex::bench {
namespace {

using namespace vardex::host;

// An hour at 10 s.
constexpr std::size_t kRecords = 360;
// Raised all hour; on top, one point raised or cleared in every record
// after the first: each record differs from the one before it.
constexpr std::size_t kRaisedAllHour = 30;

void StoreHour(const std::string& history) {
    const std::vector<AlarmPoint>& points = AlarmTable();
    std::vector<unsigned char> record(kRecordSize, 0);
    for (std::size_t i = 0; i < kRaisedAllHour; ++i) record[RecordOffset(points[i].reg)] = 1;
    std::vector<HistoryStore::Pending> records;
    for (std::size_t i = 0; i < kRecords; ++i) {
        if (i > 0) {
            unsigned char& flag = record[RecordOffset(points[kRaisedAllHour + i % 200].reg)];
            flag = flag != 0 ? 0 : 1;
        }
        records.push_back(HistoryStore::Pending{5156, "", record});
    }
    HistoryStore store(history);
    for (const StoreResult& result : store.SaveAll(records))
        if (!result.stored) throw std::runtime_error(result.failure);
}

// Opening the history, reading its rows, comparing each record with the
// one before, writing the CSV rows (to /dev/null) and the closing line.
void HistoryChangesHourBench(benchmark::State& state) {
    const testing::TempDir dir;
    const std::string history = dir.File("hour.db");
    StoreHour(history);
    ReadHistoryCommand command;
    command.history = history;
    command.tables = TablesChoice{ShownTable::Changes, TableFormat::Csv, false};
    const UniqueFd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
    OutputStream out(null.Get(), "the changes");
    const std::string closing = dir.File("closing.txt");
    {
        const auto err = OutputStream::AppendTo(closing, "the closing lines");
        for (auto _ : state)
            if (RunReadHistory(command, out, *err) != 0) {
                state.SkipWithError("--read-history failed");
                break;
            }
    }
    // Every record but the first toggles one point: the rows are known.
    const std::string last = "vardex-host: 360 stored records of " + history +
                             ": 359 changes, 30 points already raised\n";
    const std::string lines = testing::ReadWholeFile(closing);
    if (lines.size() < last.size() ||
        lines.compare(lines.size() - last.size(), last.size(), last) != 0)
        state.SkipWithError("the changes were not the ones stored");
}

}  // namespace

void RegisterHistoryBenchmarks() {
    benchmark::RegisterBenchmark("history_changes_hour", HistoryChangesHourBench)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.2);
}

}  // namespace vardex::bench
