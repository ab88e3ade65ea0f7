#include <stdexcept>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "device/record_age.h"
#include "device/vardex306m_3.h"

float vardex306m_3::Get_Value(unsigned int, const std::string&) const {
    bool ready = false;
    boost::posix_time::ptime lastUpdate;
    {
        // Both are written by round completion.
        const std::lock_guard<std::mutex> state(stateMutex_);
        ready = dataReady_;
        lastUpdate = lastUpdate_;
    }
    if (!ready) throw std::out_of_range("数据未就绪");
    if (lastUpdate.is_special()) throw std::out_of_range("数据已超时");
    // A record from the future (the clock was set back) is not stale.
    if (vardex::AgeSeconds(Clock().LocalTime(), lastUpdate) >= vardex::kRecordStaleSeconds)
        throw std::out_of_range("数据已超时");
    throw std::out_of_range("不支持变量");
}
