#pragma once

#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "record_device/record_bytes.h"
#include "record_device/uni_data_device.h"

// How a record gets from whoever replaced it to round completion: one after
// another, in replacement order, without anyone waiting for anyone. See the
// class comment in uni_data_device.h.

template <typename Data, typename Base, int DataId>
void UniDataDevice<Data, Base, DataId>::OverwriteRecord(const unsigned char* source,
                                                        std::size_t begin, std::size_t end) {
    const std::lock_guard<std::mutex> state(stateMutex_);
    std::memcpy(vardex::RecordBytes(data_) + begin, source + begin, end - begin);
    ++recordGeneration_;
}

template <typename Data, typename Base, int DataId>
bool UniDataDevice<Data, Base, DataId>::CompleteRecord(const unsigned char* source,
                                                       std::size_t begin, std::size_t end,
                                                       bool refuseWhenFull) {
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        if (refuseWhenFull && WaitingFull()) return false;
        if (source != nullptr) {
            std::memcpy(vardex::RecordBytes(data_) + begin, source + begin, end - begin);
            ++recordGeneration_;
        }
        waiting_.push_back(Completion{data_, recordGeneration_, nullptr});
    }
    CompleteQueuedRecords();
    return true;
}

template <typename Data, typename Base, int DataId>
bool UniDataDevice<Data, Base, DataId>::CompletionBacklogFull() const {
    const std::lock_guard<std::mutex> state(stateMutex_);
    return WaitingFull();
}

template <typename Data, typename Base, int DataId>
boost::posix_time::ptime UniDataDevice<Data, Base, DataId>::LastUpdate() const {
    const std::lock_guard<std::mutex> state(stateMutex_);
    return this->lastUpdate_;
}

// Each record is completed through the RoundDone slot, so that a device
// overriding it sees every completion. An exception from one completion
// does not keep the records queued behind it from theirs: the loop goes on
// and the first exception reaches this thread's caller at the end.
template <typename Data, typename Base, int DataId>
void UniDataDevice<Data, Base, DataId>::CompleteQueuedRecords() {
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        if (completing_) return;  // handed over: the running loop takes it
        completing_ = true;
        completingThread_ = std::this_thread::get_id();
    }
    std::exception_ptr failure;
    for (;;) {
        {
            const std::lock_guard<std::mutex> state(stateMutex_);
            if (waiting_.empty()) {
                completing_ = false;
                completingThread_ = std::thread::id();
                dispatching_ = false;
                current_.reset();
                break;
            }
            current_.emplace(std::move(waiting_.front()));
            waiting_.pop_front();
            dispatching_ = true;
        }
        try {
            this->RoundDone();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

template <typename Data, typename Base, int DataId>
bool UniDataDevice<Data, Base, DataId>::CompletingOnThisThread() const {
    const std::lock_guard<std::mutex> state(stateMutex_);
    return completing_ && completingThread_ == std::this_thread::get_id() && current_.has_value();
}

template <typename Data, typename Base, int DataId>
const Data& UniDataDevice<Data, Base, DataId>::CompletionRecord() const {
    return CompletingOnThisThread() ? current_->record : data_;
}

template <typename Data, typename Base, int DataId>
std::shared_ptr<const RecordDeviceSettings> UniDataDevice<Data, Base, DataId>::CompletionSettings()
    const {
    if (CompletingOnThisThread() && current_->settings) return current_->settings;
    return CurrentSettings();
}
