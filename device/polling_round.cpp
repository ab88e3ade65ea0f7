#include "device/vardex306m_3.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <modbus.h>

#include "device/descriptor_numbers.h"
#include "device/record_registers.h"
#include "device/register_map.h"
#include "record_device/log_line.h"
#include "record_device/record_bytes.h"

namespace {

// A set busy flag holds polling off until the last completed round is this
// many whole seconds old.
constexpr long long kBusyHoldSeconds = 61;

// pollBusy_ while a round runs.
constexpr std::int32_t kRoundBusy = 1;

// Without a completed round there is nothing to age against; holding off
// then would stop a device whose flag was set before its first round for
// good.
bool HeldOffByBusyFlag(const boost::posix_time::ptime& lastUpdate) {
    if (lastUpdate.is_not_a_date_time()) return false;
    const boost::posix_time::time_duration age =
        boost::posix_time::second_clock::local_time() - lastUpdate;
    return age.total_seconds() < kBusyHoldSeconds;
}

// Copies the register bytes from the first register up to record offset end.
void CopyRegisters(const vardex306m_3_Data_t& from, vardex306m_3_Data_t& to, std::size_t end) {
    const std::size_t first = vardex::RecordOffset(vardex::kFirstRegister);
    std::memcpy(RecordBytes(to) + first, RecordBytes(from) + first, end - first);
}

// Why a socket is refused although the library opened it.
const char* const kDescriptorTooHigh = "no socket descriptor below 1024 free (select() cannot wait on higher ones)";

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
    LogLine("round failed: " + step + ": " + reason);
}

std::string PeerText(const std::string& address, std::uint16_t port) {
    return address + ":" + std::to_string(port);
}

}  // namespace

int vardex306m_3::RefreshStatus() {
    if (peerAddress_.empty()) return 0;

    std::unique_lock<std::mutex> round(roundMutex_, std::try_to_lock);
    if (!round.owns_lock()) return 0;

    // Taking the flag is one step with testing it: a hold command (320)
    // arriving in between is seen, not overwritten.
    std::int32_t busy = pollBusy_;
    for (;;) {
        if (busy != 0) {
            boost::posix_time::ptime lastUpdate;
            {
                // Round completion of a cache load may be writing it.
                const std::lock_guard<std::recursive_mutex> record(recordMutex_);
                lastUpdate = lastUpdate_;
            }
            if (HeldOffByBusyFlag(lastUpdate)) return 0;
        }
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

    std::uint16_t registers[vardex::kMaxRegistersPerRequest];
    for (std::size_t k = 0; k < vardex::kReadRequests.size(); ++k) {
        const vardex::ReadRequest& request = vardex::kReadRequests[k];
        if (modbus_read_registers(modbusCtx_.get(), request.start, request.count, registers) == -1) {
            const std::string failure = modbus_strerror(errno);
            modbusCtx_.reset();
            {
                // What this round read before the failure is kept; the
                // failed member and those after it keep older values.
                // Nothing is published.
                const std::lock_guard<std::recursive_mutex> record(recordMutex_);
                CopyRegisters(roundData_, data_, vardex::RecordOffset(request.start));
            }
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
    {
        // The record and its completion as one step: a cache load cannot
        // slip in between.
        const std::lock_guard<std::recursive_mutex> record(recordMutex_);
        CopyRegisters(roundData_, data_, vardex::kStampOffset);
        RoundDone();
    }
    ReleaseBusyFlag();
    return 0;
}

// Clears the round's own mark only: a hold command (320) that came in while
// the round ran keeps polling off as it would have right after the round.
void vardex306m_3::ReleaseBusyFlag() {
    std::int32_t mine = kRoundBusy;
    pollBusy_.compare_exchange_strong(mine, 0);
}
