#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "record_device/log_line.h"
#include "record_device/record_bytes.h"
#include "record_device/uni_data_device.h"

// How a record gets from whoever replaced it to round completion: the
// completer (completer.h) orders the records and says who completes each;
// this part gives it the device's records and says what a failure does.

namespace vardex {

// pollBusy_ while a polling round runs, and after its completion failed.
constexpr std::int32_t kRoundBusy = 1;

}  // namespace vardex

template <typename Data, typename Base, int PublishedDataId>
void UniDataDevice<Data, Base, PublishedDataId>::ReplaceRecordBytes(const unsigned char* source,
                                                                    std::size_t begin,
                                                                    std::size_t end) {
    const std::lock_guard<std::mutex> state(stateMutex_);
    std::memcpy(vardex::RecordBytes(data_) + begin, source + begin, end - begin);
    ++recordGeneration_;
}

// Replacing the record and queueing its copy is one step under the
// completer's lock: completions follow the order in which records replaced
// the record. A failure of the caller's own record reaches the caller.
template <typename Data, typename Base, int PublishedDataId>
typename UniDataDevice<Data, Base, PublishedDataId>::Outcome
UniDataDevice<Data, Base, PublishedDataId>::BringRecord(const unsigned char* source,
                                                        std::size_t begin, std::size_t end,
                                                        RecordSource from) {
    const auto replace = [&] {
        const std::lock_guard<std::mutex> state(stateMutex_);
        if (source != nullptr) {
            std::memcpy(vardex::RecordBytes(data_) + begin, source + begin, end - begin);
            ++recordGeneration_;
        }
        return Completion{data_, recordGeneration_, from, nullptr, ""};
    };
    // A cache load and the host's RoundDone are refused when records wait; a
    // polling round is not started then, so its record is never dropped.
    const bool refuseWhenFull = from != RecordSource::PollingRound;
    try {
        return completer_.Bring(replace, refuseWhenFull);
    } catch (...) {
        RoundFailed(from);
        throw;
    }
}

template <typename Data, typename Base, int PublishedDataId>
void UniDataDevice<Data, Base, PublishedDataId>::RoundFailed(RecordSource from) {
    if (from != RecordSource::PollingRound) return;
    // A hold command (320) that came in meanwhile is kept as it is.
    std::int32_t idle = 0;
    this->pollBusy_.compare_exchange_strong(idle, vardex::kRoundBusy);
}

template <typename Data, typename Base, int PublishedDataId>
void UniDataDevice<Data, Base, PublishedDataId>::HandedOverFailed(const Completion& completion,
                                                                  std::exception_ptr failure) {
    RoundFailed(completion.source);
    std::string message = "unknown exception";
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    const char* const source = completion.source == RecordSource::PollingRound ? "polling round"
                               : completion.source == RecordSource::CacheLoad  ? "cache load"
                                                                               : "RoundDone call";
    vardex::LogLine(std::string("completion of a ") + source + " record failed in " +
                    completion.service + ": " + message);
}

template <typename Data, typename Base, int PublishedDataId>
void UniDataDevice<Data, Base, PublishedDataId>::RoundDone() {
    if (BringRecord(nullptr, 0, 0, RecordSource::RoundDoneCall) == Outcome::Refused)
        vardex::LogLine("RoundDone refused: " + std::to_string(kMaxWaitingRecords) +
                        " records wait for completion");
}

template <typename Data, typename Base, int PublishedDataId>
std::optional<long long> UniDataDevice<Data, Base, PublishedDataId>::RecordAgeSeconds() const {
    std::optional<std::chrono::steady_clock::time_point> last;
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        last = lastCompletion_;
    }
    if (!last) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(clock_->SteadyTime() - *last).count();
}

template <typename Data, typename Base, int PublishedDataId>
const typename UniDataDevice<Data, Base, PublishedDataId>::Completion&
UniDataDevice<Data, Base, PublishedDataId>::CurrentCompletion() const {
    // Only the completing thread writes completing_: ask the completer first.
    if (!completer_.RunningHere() || completing_ == nullptr)
        throw std::logic_error("no round completion runs on this thread");
    return *completing_;
}
