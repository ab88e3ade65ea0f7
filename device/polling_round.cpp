#include "device/vardex306m_3.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <modbus.h>

#include "device/descriptor_numbers.h"
#include "device/record_registers.h"
#include "device/register_map.h"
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

// Connects, and counts a socket that the library could not wait on as a
// failed connection (descriptor_numbers.h). The number is checked before
// connecting and again after: another thread of the host may have taken
// lower numbers in between.
bool Connect(modbus_t* ctx) {
    return vardex::NextDescriptorFitsSelect() && modbus_connect(ctx) != -1 &&
           vardex::DescriptorFitsSelect(modbus_get_socket(ctx));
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
    if (!modbusCtx_ || !Connect(modbusCtx_.get())) {
        modbusCtx_.reset();
        ReleaseBusyFlag();
        return 0;
    }
    modbus_set_slave(modbusCtx_.get(), unitId_);

    std::uint16_t registers[vardex::kMaxRegistersPerRequest];
    for (const vardex::ReadRequest& request : vardex::kReadRequests) {
        if (modbus_read_registers(modbusCtx_.get(), request.start, request.count, registers) == -1) {
            modbusCtx_.reset();
            {
                // What this round read before the failure is kept; the
                // failed member and those after it keep older values.
                // Nothing is published.
                const std::lock_guard<std::recursive_mutex> record(recordMutex_);
                CopyRegisters(roundData_, data_, vardex::RecordOffset(request.start));
            }
            ReleaseBusyFlag();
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
