#include <mutex>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "device/vardex306m_3.h"

namespace {

// A record older than this is stale: one polling round missed its time by
// far. The polling round ages the busy flag against the same figure.
constexpr long long kStaleAfterSeconds = 61;

}  // namespace

float vardex306m_3::Get_Value(unsigned int, const std::string&) const {
    // dataReady_ and lastUpdate_ are written by round completion.
    const std::lock_guard<std::recursive_mutex> record(recordMutex_);
    if (!dataReady_) throw std::out_of_range("数据未就绪");
    if (lastUpdate_.is_special()) throw std::out_of_range("数据已超时");
    const long long age = (boost::posix_time::second_clock::local_time() - lastUpdate_).total_seconds();
    if (age >= kStaleAfterSeconds) throw std::out_of_range("数据已超时");
    throw std::out_of_range("不支持变量");
}
