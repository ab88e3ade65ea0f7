// vardex-soak: thousands of polling rounds of one device against the
// simulator's peer, with refusals, exceptions, closes, malformed answers,
// stalls and slow answers mixed in at varying requests. After every round,
// either a record equal to the peer's register image was published and
// stored, or nothing was; the busy flag is clear and the connection
// released. At the end, open descriptors and heap must not have grown since
// warm-up.
//   vardex-soak [--rounds N] [--seed S]
//   vardex-soak --slow-byte-ms MS [--slow-request K|all]   (see slow_round.h)
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device/alarm_table.h"
#include "device/register_map.h"
#include "host/ttime.h"
#include "record_device/record_bytes.h"
#include "tests/support/null_output.h"
#include "tests/support/recording_host.h"
#include "tools/cli/command_line.h"
#include "tools/peer/modbus_peer.h"
#include "tools/sim/plausible_registers.h"
#include "tools/soak/fault_plan.h"
#include "tools/soak/process_usage.h"
#include "tools/soak/slow_round.h"
#include "tools/soak/soak_device.h"

namespace {

using namespace vardex;
using namespace vardex::soak;
using Clock = std::chrono::steady_clock;

// Heap the process may gain between warm-up and the end without counting as
// growth: room for the allocator's bookkeeping, well below what a leak of
// 8 bytes a round over 9,500 rounds would add.
constexpr std::size_t kHeapGrowthBound = 64 * 1024;
// Registers rewritten before each round, so a record left over from an earlier round would no
// longer match the image CheckRound compares against.
constexpr int kRegistersChangedPerRound = 8;
// Delay between bytes of a slow answer in the soak, one millisecond so slow rounds stay short
// across thousands of rounds.
constexpr int kSlowByteMs = 1;

struct Options {
    long rounds = 10000;
    std::uint32_t seed = 306;
    int slowByteMs = 0;  // > 0: measure one slow round instead
    int slowRequest = 0;  // 0: every request
};

constexpr char kUsage[] =
    "Usage: vardex-soak [--rounds N] [--seed S]\n"
    "       vardex-soak --slow-byte-ms MS [--slow-request K|all]\n"
    "Polls one device against the simulator's peer with faults mixed in, checking\n"
    "every round, then descriptors and heap; or measures one round against a slow peer.\n"
    "\n"
    "  --rounds N            rounds to run, at least 1 (default 10000)\n"
    "  --seed S              seed of the fault plan (default 306)\n"
    "  --slow-byte-ms MS     measure one round whose answers come one byte every MS ms\n"
    "  --slow-request K|all  with --slow-byte-ms: only request K (1-59) is slow, or every one "
    "(default)\n"
    "  -h, --help            show this help\n"
    "  --version             show the program's version\n";

// Ids above any short option's character code.
enum OptionId { kRoundsOption = 1000, kSeedOption, kSlowByteMsOption, kSlowRequestOption };

// Empty when the program is to print its help or version instead.
Options ParseOptions(int argc, char** argv, cli::Request& request) {
    static const option kOptions[] = {
        {"rounds", required_argument, nullptr, kRoundsOption},
        {"seed", required_argument, nullptr, kSeedOption},
        {"slow-byte-ms", required_argument, nullptr, kSlowByteMsOption},
        {"slow-request", required_argument, nullptr, kSlowRequestOption},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    request = cli::ParseOptions(argc, argv, kOptions, [&options](int id, const char* value) {
        switch (id) {
            case kRoundsOption:
                // Capped at the largest long so the cast keeps the value; 0 is refused below.
                options.rounds = static_cast<long>(cli::ParseWholeNumber(
                    value, static_cast<unsigned long>(std::numeric_limits<long>::max()),
                    "--rounds"));
                if (options.rounds < 1) throw cli::UsageError("--rounds must be at least 1");
                break;
            case kSeedOption:
                options.seed = static_cast<std::uint32_t>(cli::ParseWholeNumber(
                    value, std::numeric_limits<std::uint32_t>::max(), "--seed"));
                break;
            case kSlowByteMsOption:
                options.slowByteMs =
                    static_cast<int>(cli::ParseWholeNumber(value, 60000, "--slow-byte-ms"));
                break;
            case kSlowRequestOption:
                // "all" maps to 0, which Options reads as every request; a typed 0 would mean the
                // same, so it is refused instead.
                options.slowRequest = std::string(value) == "all"
                                          ? 0
                                          : static_cast<int>(cli::ParseWholeNumber(
                                                value, kRequestCount, "--slow-request"));
                if (std::string(value) != "all" && options.slowRequest == 0)
                    throw cli::UsageError("--slow-request takes a request from 1 to " +
                                          std::to_string(kRequestCount) + " or all");
                break;
        }
    });
    return options;
}

// Totals for one fault kind across the run; figures keeps one per kind, indexed by the enum's
// value from 0 to kFaultKindCount - 1.
struct KindFigures {
    long rounds = 0;
    long published = 0;
    double seconds = 0;
    double maxSeconds = 0;
};

// The peer closes its side of a connection when it sees the client's close;
// wait for that before counting descriptors.
void SettlePeer(const peer::ModbusPeer& peer) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    // Polls each millisecond until every connection the peer accepted is closed, giving up after 2
    // s without complaint; a connection still open then shows up as descriptor growth.
    while (peer.ClosedConnections() < peer.Connections() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ApplyFault(peer::ModbusPeer& peer, const PlannedFault& fault) {
    // The previous round's fault is dropped first, so each round carries at most the one fault
    // planned for it.
    peer.ClearFaults();
    // Each fault is tied to the next connection the peer will accept, the one this round's refresh
    // opens.
    const int connection = peer.Connections() + 1;
    using peer::Fault;
    switch (fault.kind) {
        case FaultKind::None: return;
        // Refusing stays on until Soak turns it off after the round.
        case FaultKind::Refused: peer.SetRefusing(true); return;
        case FaultKind::Exception:
            peer.AddFault(Fault(Fault::Kind::Exception, fault.request, connection));
            return;
        case FaultKind::Close:
            peer.AddFault(Fault(Fault::Kind::Close, fault.request, connection));
            return;
        case FaultKind::Malformed:
            peer.AddFault(Fault(Fault::Kind::Malformed, fault.request, connection));
            return;
        case FaultKind::Stall:
            peer.AddFault(Fault(Fault::Kind::Stall, fault.request, connection));
            return;
        case FaultKind::Slow: {
            Fault slow(Fault::Kind::Slow, fault.request, connection);
            slow.byteDelay = std::chrono::milliseconds(kSlowByteMs);
            peer.AddFault(slow);
            return;
        }
    }
}

// What the host had been handed so far.
struct HostTally {
    std::uint64_t published = 0;
    std::uint64_t stored = 0;
    std::uint64_t alarmReports = 0;
    std::uint64_t alarmsRaised = 0;
};

// The counts are running totals since the host was made; CheckRound subtracts a tally taken before
// the round from one taken after.
HostTally TallyOf(const testing::RecordingObserver& host) {
    return HostTally{host.Count<testing::SendSP>(), host.Count<testing::SaveDeviceHistory>(),
                     host.Count<testing::CheckThresholdBool>(), host.RaisedAlarms()};
}

// What was wrong with a round, or empty.
std::string CheckRound(const SoakDevice& device, const testing::RecordingObserver& host,
                       const PlannedFault& fault, const std::vector<std::uint16_t>& image,
                       const HostTally& before) {
    // The first failed check ends the round's check, so each wrong round reports one reason.
    if (device.pollBusy_ != 0) return "the busy flag is set after the round";
    const HostTally after = TallyOf(host);
    const std::uint64_t published = after.published - before.published;
    const std::uint64_t stored = after.stored - before.stored;
    if (published != stored) return "published and stored differ";
    // Exactly one record for None and Slow, none for every other kind: a refused or failed round
    // must not publish a partial record.
    if (published != (Publishes(fault.kind) ? 1u : 0u))
        return "published " + std::to_string(published) + " records under fault " +
               FaultName(fault.kind);
    if (published == 0) return {};

    const std::vector<unsigned char> record = host.Last<testing::SendSP>()->record;
    if (record.size() != kRecordSize)
        return "published a record of " + std::to_string(record.size()) + " bytes";
    // The record's first four bytes, read little-endian, must hold the value 5156.
    if (vardex::LoadLE32(record.data()) != 5156) return "published without the data id";
    // Every register of the image must sit at its RecordOffset in the record, so a stale or
    // shifted copy is caught register by register.
    for (std::size_t i = 0; i < image.size(); ++i) {
        const std::uint16_t reg = static_cast<std::uint16_t>(kFirstRegister + i);
        if (vardex::LoadLE16(record.data() + RecordOffset(reg)) != image[i])
            return "published register " + std::to_string(reg) + " differs from the peer's";
    }
    // The stamp must be the one the device took for this round, from lastUpdate_.
    const ttime stamp = get_ttime(device.lastUpdate_);
    if (std::memcmp(record.data() + kStampOffset, stamp.data(), stamp.size()) != 0)
        return "published without the round's time stamp";
    if (host.Last<testing::SaveDeviceHistory>()->record != record)
        return "stored a record other than the published one";

    // Counts the alarm flags the image holds nonzero; the host must have seen every alarm point
    // reported in this round and exactly that many raised.
    std::uint64_t raised = 0;
    for (const AlarmPoint& point : AlarmTable())
        if (image[point.reg - kFirstRegister] != 0) ++raised;
    if (after.alarmReports - before.alarmReports != kAlarmPointCount)
        return "not every alarm point reported";
    if (after.alarmsRaised - before.alarmsRaised != raised)
        return "alarm states differ from the peer's flags";
    return {};
}

// One line of descriptors, heap and resident size, the last in KiB, padded so lines of different
// rounds line up.
void PrintUsage(std::ostream& out, const std::string& when, const ProcessUsage& usage) {
    out << std::left << std::setw(14) << when << std::right << " descriptors " << std::setw(3)
        << usage.openDescriptors << "   heap in use " << std::setw(9) << usage.heapBytes
        << " B   rss " << std::setw(6) << usage.rssBytes / 1024 << " KiB" << std::endl;
}

int Soak(const Options& options, std::ostream& out) {
    peer::ModbusPeer peer;
    // image is the run's own copy of the peer's registers, kept in step with every SetRegister
    // below, and the reference each published record is checked against.
    std::vector<std::uint16_t> image = sim::PlausibleRegisters();
    peer.SetRegisters(kFirstRegister, image);

    // The count and the last call of each service: 10,000 rounds keep no
    // more than the first.
    const testing::RecordingHost host(testing::Keeping::LastCalls);
    SoakDevice device(host, peer.Address(), peer.Port());
    FaultPlan plan(options.seed);
    // An index from 0 to kRegisterCount - 1 into image, and any 16-bit value.
    std::uniform_int_distribution<std::size_t> anyRegister(0, kRegisterCount - 1);
    std::uniform_int_distribution<int> anyValue(0, 0xffff);

    // Warm-up is a tenth of the rounds, at least 1 and at most 500: 10000 rounds give 500, 50 give
    // 5, 5 give 1. Descriptors and heap are compared with the state at its end rather than at the
    // start.
    const long warmUp = std::max<long>(1, std::min<long>(500, options.rounds / 10));
    out << "soak: " << options.rounds << " rounds against the simulator's peer on "
        << peer.Address() << ":" << peer.Port() << ", seed " << options.seed << ", warm-up "
        << warmUp << " rounds" << std::endl;

    std::array<KindFigures, kFaultKindCount> figures{};
    ProcessUsage atWarmUp{};
    long violations = 0;
    const auto started = Clock::now();
    for (long round = 1; round <= options.rounds; ++round) {
        for (int i = 0; i < kRegistersChangedPerRound; ++i) {
            // Drawn from the plan's generator, so the seed fixes the register changes as well as
            // the faults.
            const std::size_t at = anyRegister(plan.Random());
            image[at] = static_cast<std::uint16_t>(anyValue(plan.Random()));
            peer.SetRegister(static_cast<std::uint16_t>(kFirstRegister + at), image[at]);
        }
        const PlannedFault fault = plan.Next();
        peer.ClearRecord();
        ApplyFault(peer, fault);

        // Taken right before the refresh, so CheckRound sees only what this round handed the host.
        const HostTally before = TallyOf(*host.observer);
        const auto roundStarted = Clock::now();
        device.RefreshStatus();
        const double seconds = std::chrono::duration<double>(Clock::now() - roundStarted).count();
        // Refusing is turned off only after the round, so this round's connection is refused and
        // the next round's is not.
        if (fault.kind == FaultKind::Refused) peer.SetRefusing(false);

        KindFigures& kind = figures[static_cast<std::size_t>(fault.kind)];
        ++kind.rounds;
        kind.published +=
            static_cast<long>(host.observer->Count<testing::SendSP>() - before.published);
        kind.seconds += seconds;
        kind.maxSeconds = std::max(kind.maxSeconds, seconds);

        const std::string wrong = CheckRound(device, *host.observer, fault, image, before);
        // Every wrong round is counted; only the first ten are printed.
        if (!wrong.empty() && ++violations <= 10)
            out << "round " << round << " (" << FaultName(fault.kind) << " at request "
                << fault.request << "): " << wrong << std::endl;

        // Measured at the end of warm-up, every 1000th round and the last: 10000 rounds measure at
        // 500, 1000, 2000 up to 10000. SettlePeer comes first so connections the peer has yet to
        // close are not counted.
        if (round == warmUp || round % 1000 == 0 || round == options.rounds) {
            SettlePeer(peer);
            const ProcessUsage usage = MeasureProcessUsage();
            // The baseline for the growth checks; with one round, warm-up and the last round are
            // the same.
            if (round == warmUp) atWarmUp = usage;
            PrintUsage(out, "round " + std::to_string(round), usage);
        }
    }
    const double total = std::chrono::duration<double>(Clock::now() - started).count();

    SettlePeer(peer);
    const ProcessUsage atEnd = MeasureProcessUsage();
    out << "\nfault       rounds  published  mean s   max s" << std::endl;
    // One row per fault kind, including kinds never drawn; their mean is shown as 0 instead of
    // dividing by zero.
    for (int k = 0; k < kFaultKindCount; ++k) {
        const KindFigures& f = figures[static_cast<std::size_t>(k)];
        out << std::left << std::setw(10) << FaultName(static_cast<FaultKind>(k)) << std::right
            << std::setw(8) << f.rounds << std::setw(11) << f.published << std::fixed
            << std::setprecision(4) << std::setw(8)
            << (f.rounds > 0 ? f.seconds / static_cast<double>(f.rounds) : 0.0) << std::setw(8)
            << f.maxSeconds << std::defaultfloat << std::endl;
    }
    // Signed differences, so shrinking shows as negative instead of wrapping around.
    const long long descriptorGrowth =
        static_cast<long long>(atEnd.openDescriptors) - atWarmUp.openDescriptors;
    const long long heapGrowth =
        static_cast<long long>(atEnd.heapBytes) - static_cast<long long>(atWarmUp.heapBytes);
    out << "\n"
        << options.rounds << " rounds in " << std::fixed << std::setprecision(1) << total << " s; "
        << host.observer->Count<testing::SendSP>() << " published, " << violations
        << " rounds wrong" << std::endl;
    out << "since warm-up: descriptors " << std::showpos << descriptorGrowth << ", heap "
        << heapGrowth << " B" << std::noshowpos << std::defaultfloat << std::endl;

    bool ok = violations == 0;
    // Any descriptor growth fails, while heap may grow up to kHeapGrowthBound.
    if (descriptorGrowth > 0) {
        out << "FAILED: open descriptors grew" << std::endl;
        ok = false;
    }
    if (heapGrowth > static_cast<long long>(kHeapGrowthBound)) {
        out << "FAILED: heap grew by more than " << kHeapGrowthBound << " B" << std::endl;
        ok = false;
    }
    if (violations > 0) out << "FAILED: " << violations << " rounds broke a check" << std::endl;
    out << (ok ? "soak passed" : "soak failed") << std::endl;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    cli::Request request = cli::Request::Run;
    try {
        // Only usage errors are caught here; cli::ReportUsageError reports them and gives the exit
        // status.
        options = ParseOptions(argc, argv, request);
    } catch (const cli::UsageError& e) {
        return cli::ReportUsageError("vardex-soak", e, std::cerr);
    }
    if (request == cli::Request::Help) {
        std::cout << kUsage;
        return 0;
    }
    if (request == cli::Request::Version) {
        std::cout << cli::VersionLine("vardex-soak") << std::endl;
        return 0;
    }
    // Our own lines go to the real standard output; the device's ("rvSize
    // is 0" every round) go nowhere.
    std::ostream out(std::cout.rdbuf());
    // out is made before quiet, so it holds the buffer std::cout had, while quiet keeps the
    // device's writes to std::cout from showing.
    const testing::CoutDiscarded quiet;
    // A positive --slow-byte-ms switches the run to the single measured round; --rounds and --seed
    // then go unused.
    return options.slowByteMs > 0 ? MeasureSlowRound(options.slowByteMs, options.slowRequest, out)
                                  : Soak(options, out);
}
