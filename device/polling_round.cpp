#include "device/vardex306m_3.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <modbus.h>

#include "device/descriptor_numbers.h"
#include "device/record_age.h"
#include "device/record_registers.h"
#include "device/register_map.h"
#include "record_device/log_line.h"
#include "record_device/record_bytes.h"

namespace {

// pollBusy_ while a round runs.
constexpr std::int32_t kRoundBusy = 1;

// A set busy flag holds polling off while the last completed round is
// younger than a stale record. Without a completed round there is nothing
// to age against: holding off then would stop a device whose flag was set
// before its first round for good. A round that seems to lie in the future
// (the clock was set back: an NTP correction, a wrong clock at boot) holds
// nothing off either, or polling would stop until the clock caught up.
bool HeldOffByBusyFlag(const boost::posix_time::ptime& now,
                       const boost::posix_time::ptime& lastUpdate) {
    if (lastUpdate.is_not_a_date_time()) return false;
    const long long age = vardex::AgeSeconds(now, lastUpdate);
    return age >= 0 && age < vardex::kRecordStaleSeconds;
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
void LogRoundFailure(const std::string& step, const std::string& reason) {
    vardex::LogLine("round failed: " + step + ": " + reason);
}

std::string PeerText(const std::string& address, std::uint16_t port) {
    return address + ":" + std::to_string(port);
}

}  // namespace

int vardex306m_3::RefreshStatus() {
    if (peerAddress_.empty()) return 0;

    const RoundClaim round(roundInProgress_);
    if (!round) return 0;
    // A record fetched must never be dropped: when completions are this far
    // behind, none is fetched.
    if (CompletionBacklogFull()) return 0;

    // Taking the flag is one step with testing it: a hold command (320)
    // arriving in between is seen, not overwritten.
    std::int32_t busy = pollBusy_;
    for (;;) {
        if (busy != 0 && HeldOffByBusyFlag(Clock().LocalTime(), LastUpdate())) return 0;
        if (pollBusy_.compare_exchange_weak(busy, kRoundBusy)) break;
    }
    if (busy != 0) modbusCtx_.reset();
    if (modbusCtx_) return 0;

    modbusCtx_.reset(modbus_new_tcp(peerAddress_.c_str(), peerPort_));
    std::string reason;
    if (!modbusCtx_) reason = modbus_strerror(errno);
    if (!modbusCtx_ || !Connect(modbusCtx_.get(), reason)) {
        modbusCtx_.reset();
        ReleaseBusyFlag();
        LogRoundFailure("connect to " + PeerText(peerAddress_, peerPort_), reason);
        return 0;
    }
    modbus_set_slave(modbusCtx_.get(), unitId_);

    const std::size_t first = vardex::RecordOffset(vardex::kFirstRegister);
    std::uint16_t registers[vardex::kMaxRegistersPerRequest];
    for (std::size_t k = 0; k < vardex::kReadRequests.size(); ++k) {
        const vardex::ReadRequest& request = vardex::kReadRequests[k];
        if (modbus_read_registers(modbusCtx_.get(), request.start, request.count, registers) ==
            -1) {
            const std::string failure = modbus_strerror(errno);
            modbusCtx_.reset();
            // What this round read before the failure is kept; the failed
            // member and those after it keep older values. Nothing is
            // published.
            OverwriteRecord(vardex::RecordBytes(roundData_), first,
                            vardex::RecordOffset(request.start));
            ReleaseBusyFlag();
            LogRoundFailure("request " + std::to_string(k + 1) + " of " +
                                std::to_string(vardex::kReadRequests.size()) + " (register " +
                                std::to_string(request.start) + ", count " +
                                std::to_string(request.count) + ")",
                            failure);
            return 0;
        }
        vardex::StoreRegisters(roundData_, request.start, registers, request.count);
    }

    modbusCtx_.reset();
    // The registers replace the record's and the record is queued for
    // completion in one step; the header and the stamp are not the round's.
    // If another completion is running, it completes this record next.
    CompleteRecord(vardex::RecordBytes(roundData_), first, vardex::kStampOffset, false);
    ReleaseBusyFlag();
    return 0;
}

// Clears the round's own mark only: a hold command (320) that came in while
// the round ran keeps polling off as it would have right after the round.
void vardex306m_3::ReleaseBusyFlag() {
    std::int32_t mine = kRoundBusy;
    pollBusy_.compare_exchange_strong(mine, 0);
}
