#include "tests/support/values_device.h"

#include <future>

namespace vardex::testing {

bool ValuesDevice::CheckMutexFree() {
    // try_lock from the thread that may own the mutex is not allowed: ask
    // another thread.
    return std::async(std::launch::async,
                      [this] {
                          if (!checkMutex_.try_lock()) return false;
                          checkMutex_.unlock();
                          return true;
                      })
        .get();
}

}  // namespace vardex::testing
