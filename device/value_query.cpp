#include <optional>
#include <stdexcept>

#include "device/record_age.h"
#include "device/vardex306m_3.h"

float vardex306m_3::Get_Value(unsigned int, const std::string&) const {
    if (!DataReady()) throw std::out_of_range("数据未就绪");
    // The age is counted on the steady clock: a step of the wall clock
    // makes fresh data neither stale nor younger.
    const std::optional<long long> age = RecordAgeSeconds();
    if (!age || *age >= vardex::kRecordStaleSeconds) throw std::out_of_range("数据已超时");
    throw std::out_of_range("不支持变量");
}
