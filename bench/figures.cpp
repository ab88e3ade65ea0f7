// vardex-bench-figures: the closing lines of `make bench`, one figure per
// line as "name value", from the benchmarks' JSON output, the two callgrind
// files of --one-round and the stripped plugin.
//   vardex-bench-figures BENCH.json PLUGIN.callgrind BARE.callgrind CALLS.callgrind PLUGIN.so
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <json/value.h>

#include "tests/support/json_text.h"
#include "tests/support/whole_file.h"

namespace {

Json::Value ReadJson(const std::string& path) {
    if (!std::filesystem::exists(path)) throw std::runtime_error("cannot read " + path);
    try {
        return vardex::testing::ParseJson(vardex::testing::ReadWholeFile(path));
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

// A run belongs to the benchmark name, whatever Google Benchmark appends
// ("round/min_time:0.200/manual_time").
bool RunOf(const Json::Value& run, const std::string& name) {
    const std::string runName = run["run_name"].asString();
    return runName == name || runName.compare(0, name.size() + 1, name + "/") == 0;
}

// The median of the repetitions, or the only run when there was one; the
// benchmark must have run without error.
const Json::Value& Result(const Json::Value& root, const std::string& name) {
    const Json::Value* single = nullptr;
    for (const Json::Value& run : root["benchmarks"]) {
        if (!RunOf(run, name)) continue;
        if (run.get("error_occurred", false).asBool())
            throw std::runtime_error(name + ": " + run["error_message"].asString());
        if (run["run_type"].asString() == "aggregate" &&
            run["aggregate_name"].asString() == "median")
            return run;
        if (run["run_type"].asString() == "iteration") single = &run;
    }
    if (single == nullptr) throw std::runtime_error("no result for " + name);
    return *single;
}

double Microseconds(const Json::Value& run, const char* which) {
    const double value = run[which].asDouble();
    const std::string unit = run["time_unit"].asString();
    if (unit == "ns") return value / 1e3;
    if (unit == "us") return value;
    if (unit == "ms") return value * 1e3;
    if (unit == "s") return value * 1e6;
    throw std::runtime_error("unknown time unit " + unit);
}

double Counter(const Json::Value& run, const char* name) {
    if (!run.isMember(name)) throw std::runtime_error(std::string("no counter ") + name);
    return run[name].asDouble();
}

// Instructions executed while collecting: the "totals:" line (events: Ir).
// Its "summary:" line only counts what was collected when instrumentation
// was still on at the end, which it is not.
std::uint64_t CallgrindInstructions(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    const std::string key = "totals:";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, key.size(), key) != 0) continue;
        std::istringstream fields(line.substr(key.size()));
        std::uint64_t instructions = 0;
        if (fields >> instructions && instructions > 0) return instructions;
    }
    throw std::runtime_error(path + ": no instructions collected");
}

void Print(const char* name, double value, int decimals) {
    std::printf("%s %.*f\n", name, decimals, value);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc != 6)
            throw std::invalid_argument(
                "usage: vardex-bench-figures BENCH.json PLUGIN.callgrind BARE.callgrind "
                "CALLS.callgrind PLUGIN.so");
        const Json::Value root = ReadJson(argv[1]);
        const Json::Value& round = Result(root, "round");
        const Json::Value& roundDone = Result(root, "round_done");
        const Json::Value& bareCalls = Result(root, "bare_calls");
        const Json::Value& initSetting = Result(root, "init_setting");
        const Json::Value& heap = Result(root, "device_heap");
        const Json::Value& historyChanges = Result(root, "history_changes_hour");
        const std::uint64_t roundInstructions = CallgrindInstructions(argv[2]);
        const std::uint64_t bareInstructions = CallgrindInstructions(argv[3]);
        const std::uint64_t callsInstructions = CallgrindInstructions(argv[4]);

        const double roundDoneUs = Microseconds(roundDone, "real_time");
        const double bareCallsUs = Microseconds(bareCalls, "real_time");

        Print("round_wall_ratio", Counter(round, "round_wall_ratio"), 3);
        Print("round_us", Counter(round, "round_median_us"), 1);
        Print("bare_round_us", Counter(round, "bare_round_median_us"), 1);
        Print("round_cpu_us", Counter(round, "round_cpu_us"), 1);
        Print("bare_round_cpu_us", Counter(round, "bare_round_cpu_us"), 1);
        Print("round_instr_ratio",
              static_cast<double>(roundInstructions) / static_cast<double>(bareInstructions), 3);
        Print("round_instr", static_cast<double>(roundInstructions), 0);
        Print("bare_round_instr", static_cast<double>(bareInstructions), 0);
        Print("bare_calls_instr", static_cast<double>(callsInstructions), 0);
        Print("rounddone_ratio", roundDoneUs / bareCallsUs, 3);
        Print("rounddone_us", roundDoneUs, 2);
        Print("bare_calls_us", bareCallsUs, 2);
        Print("init_setting_us", Microseconds(initSetting, "real_time"), 1);
        Print("device_heap_bytes", Counter(heap, "device_heap_bytes"), 0);
        Print("device_heap_polling_bytes", Counter(heap, "device_heap_polling_bytes"), 0);
        Print("device_heap_goal_bytes", Counter(heap, "device_heap_goal_bytes"), 0);
        Print("alarm_table_bytes", Counter(heap, "alarm_table_bytes"), 0);
        Print("history_changes_hour_seconds", Microseconds(historyChanges, "real_time") / 1e6, 4);
        Print("so_size_bytes", static_cast<double>(std::filesystem::file_size(argv[5])), 0);
        // The heap is counted, not timed: the same on every run, so a device
        // grown past its goal fails the benchmark run instead of a figure
        // nobody reads.
        const double goal = Counter(heap, "device_heap_goal_bytes");
        bool withinGoal = true;
        for (const char* figure : {"device_heap_bytes", "device_heap_polling_bytes"}) {
            const double bytes = Counter(heap, figure);
            if (bytes > goal) {
                std::cerr << "vardex-bench-figures: " << figure << " " << bytes
                          << " is over the goal of " << goal << " bytes a device" << std::endl;
                withinGoal = false;
            }
        }
        return withinGoal ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "vardex-bench-figures: " << e.what() << std::endl;
        return 1;
    }
}
