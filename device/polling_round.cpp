#include "device/vardex306m_3.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <modbus.h>

#include "device/descriptor_numbers.h"
#include "device/modbus_context.h"
#include "device/record_age.h"
#include "device/record_registers.h"
#include "device/register_map.h"
#include "record_device/record_bytes.h"

namespace {

// A set busy flag holds polling off while the last completed round is
// younger than a stale record, on the steady clock: a step of the wall
// clock neither ends the hold nor stretches it. Without a completed round
// there is nothing to age against: holding off then would stop a device
// whose flag was set before its first round for good.
bool HeldOffByBusyFlag(const std::optional<long long>& age) {
    return age && *age < vardex::kRecordStaleSeconds;
}

// Sets the flag for the time of one polling round, clears it on every way out.
class RoundClaim {
public:
    explicit RoundClaim(std::atomic<bool>& inProgress) : inProgress_(inProgress) {
        claimed_ = !inProgress_.exchange(true);
    }
    ~RoundClaim() {
        if (claimed_) inProgress_ = false;
    }
    RoundClaim(const RoundClaim&) = delete;
    RoundClaim& operator=(const RoundClaim&) = delete;

    explicit operator bool() const { return claimed_; }

private:
    std::atomic<bool>& inProgress_;
    bool claimed_ = false;
};

// Why a socket is refused although the library opened it.
const char* const kDescriptorTooHigh =
    "no socket descriptor below 1024 free (select() cannot wait on higher ones)";

// Connects, and counts a socket that the library could not wait on as a
// failed connection (descriptor_numbers.h). The number is checked before
// connecting and again after: another thread of the host may have taken
// lower numbers in between. On failure, reason says why.
bool Connect(modbus_t* ctx, std::string& reason) {
    if (!vardex::NextDescriptorFitsSelect()) {
        reason = kDescriptorTooHigh;
        return false;
    }
    if (modbus_connect(ctx) == -1) {
        reason = modbus_strerror(errno);
        return false;
    }
    if (!vardex::DescriptorFitsSelect(modbus_get_socket(ctx))) {
        reason = kDescriptorTooHigh;
        return false;
    }
    return true;
}

// A failed round says where it stopped and why, in one line; the round
// itself still publishes nothing.
void LogRoundFailure(const vardex::DeviceLog& log, const std::string& step,
                     const std::string& reason) {
    log.Line("round failed: " + step + ": " + reason);
}

std::string PeerText(const std::string& address, std::uint16_t port) {
    return address + ":" + std::to_string(port);
}

// Sends the requests in order, each answer read in place into registers,
// which on a little-endian machine (the target included) then already hold
// the record's bytes: no copy per request. Stops at the first failure, with
// errno as the library left it, and returns its index; all went well when
// that is the number of requests.
std::size_t ReadAnswers(modbus_t* ctx, vardex::RoundRegisters& registers) {
    std::size_t k = 0;
    for (const vardex::ReadRequest& request : vardex::kReadRequests) {
        std::uint16_t* const answer = vardex::RegistersFrom(registers, request.start);
        if (modbus_read_registers(ctx, request.start, request.count, answer) == -1) return k;
        vardex::ToRecordByteOrder(answer, request.count);
        ++k;
    }
    return k;
}

}  // namespace

int vardex306m_3::RefreshStatus() {
    // Records that earlier calls left waiting are completed first (at most
    // the bound of one call); never from inside a running completion.
    // A record fetched must never be dropped: when completions are this far
    // behind after that, none is fetched.
    const bool backlogFull = CompleteWaitingRecords();
    if (peerAddress_.empty()) return 0;

    const RoundClaim round(roundInProgress_);
    if (!round || backlogFull) return 0;

    // Taking the flag is one step with testing it: a hold command (320)
    // arriving in between is seen, not overwritten.
    std::int32_t busy = pollBusy_;
    for (;;) {
        if (busy != 0 && HeldOffByBusyFlag(RecordAgeSeconds())) return 0;
        if (pollBusy_.compare_exchange_weak(busy, vardex::kRoundBusy)) break;
    }

    // The round's connection lives as long as the round, and no longer.
    vardex::ModbusContext context(modbus_new_tcp(peerAddress_.c_str(), peerPort_));
    std::string reason;
    if (!context) reason = modbus_strerror(errno);
    if (!context || !Connect(context.get(), reason)) {
        context.reset();
        ReleaseBusyFlag();
        LogRoundFailure(Log(), "connect to " + PeerText(peerAddress_, peerPort_), reason);
        return 0;
    }
    modbus_set_slave(context.get(), unitId_);

    const std::size_t failed = ReadAnswers(context.get(), roundRegisters_);
    if (failed < vardex::kReadRequests.size()) {
        const std::string failure = modbus_strerror(errno);
        context.reset();
        const vardex::ReadRequest& request = vardex::kReadRequests[failed];
        // What this round read before the failure is kept; the failed
        // member and those after it keep older values. Nothing is
        // published.
        const std::size_t first = vardex::RecordOffset(vardex::kFirstRegister);
        ReplaceRecordBytes(vardex::RegisterBytes(roundRegisters_), first,
                           vardex::RecordOffset(request.start) - first);
        ReleaseBusyFlag();
        LogRoundFailure(Log(),
                        "request " + std::to_string(failed + 1) + " of " +
                            std::to_string(vardex::kReadRequests.size()) + " (register " +
                            std::to_string(request.start) + ", count " +
                            std::to_string(request.count) + ")",
                        failure);
        return 0;
    }

    context.reset();
    // The round's part is done; a completion that fails sets the flag again
    // (uni_data_device_completion.inc), whoever runs it.
    ReleaseBusyFlag();
    // The registers replace the record's and the record goes to completion
    // in one step; the header and the stamp are not the round's. If another
    // completion is running, it completes this record.
    const std::size_t first = vardex::RecordOffset(vardex::kFirstRegister);
    BringRecord(vardex::RegisterBytes(roundRegisters_), first, vardex::kStampOffset - first,
                RecordSource::PollingRound);
    return 0;
}

// Clears the round's own mark only: a hold command (320) that came in while
// the round ran keeps polling off as it would have right after the round.
void vardex306m_3::ReleaseBusyFlag() {
    std::int32_t mine = vardex::kRoundBusy;
    pollBusy_.compare_exchange_strong(mine, 0);
}
