// The peer's answers: one polling round against a loopback peer that
// answers each request as the fuzz bytes say (see scripted_peer.h). A round
// must never crash whatever comes back, and either publishes a record whose
// every register is what the peer sent, or publishes nothing; afterwards
// the busy flag is clear and the connection released.
#include <cstddef>
#include <cstdint>
#include <future>

#include "device/alarm_table.h"
#include "device/register_map.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/scripted_peer.h"
#include "record_device/record_bytes.h"
#include "tools/peer/big_endian.h"

using namespace vardex::fuzz;

namespace {

// One listening socket for the whole run; each execution is one connection.
ScriptedPeer& Peer() {
    static ScriptedPeer peer;
    return peer;
}

void ExpectPublishedWhatWasSent(const std::vector<unsigned char>& record,
                                const std::vector<SentAnswer>& answers) {
    Expect(answers.size() == vardex::kRequestCount, "a published round answered all 59 requests");
    for (std::size_t k = 0; k < answers.size(); ++k) {
        const SentAnswer& answer = answers[k];
        Expect(answer.start == vardex::kReadRequests[k].start &&
                   answer.count == vardex::kReadRequests[k].count,
               "the requests go out in the order of the request list");
        Expect(answer.data.size() >= 2u * answer.count,
               "an accepted answer carried every register");
        for (std::uint16_t i = 0; i < answer.count; ++i) {
            const std::uint16_t sent = vardex::peer::LoadBE16(answer.data.data() + 2 * i);
            const std::uint16_t reg = static_cast<std::uint16_t>(answer.start + i);
            Expect(vardex::LoadLE16(record.data() + vardex::RecordOffset(reg)) == sent,
                   "every published register is what the peer sent");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FuzzHost host;
    FuzzDevice device(host);
    device.ConfigureEveryAlarm();
    device.peerAddress_ = "127.0.0.1";
    device.peerPort_ = Peer().Port();

    auto served = std::async(std::launch::async, [data, size] { return Peer().Serve(data, size); });
    Expect(device.RefreshStatus() == 0, "a round returns 0");
    const std::optional<std::vector<SentAnswer>> answers = served.get();

    Expect(answers.has_value(), "the device connected");
    Expect(device.pollBusy_ == 0, "the busy flag is clear after the round");
    Expect(host.Published() == host.Stored() && host.Published() <= 1,
           "published and stored together, once at most");
    if (host.Published() == 1) {
        Expect(host.LastStored() == host.LastPublished(), "the stored record is the published one");
        ExpectPublishedWhatWasSent(host.LastPublished(), *answers);
        Expect(
            host.observer->Count<vardex::testing::CheckThresholdBool>() == vardex::kAlarmPointCount,
            "every alarm point reported");
    }
    return 0;
}
