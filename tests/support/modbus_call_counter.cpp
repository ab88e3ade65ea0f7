#include "tests/support/modbus_call_counter.h"

#include <dlfcn.h>

#include <mutex>

#include <modbus.h>

namespace vardex::testing {
namespace {

std::mutex& CallsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
}

void Note(const char* what) {
    std::lock_guard<std::mutex> lock(CallsMutex());
    Calls().emplace_back(what);
}

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

std::vector<std::string> ModbusReleaseCalls() {
    std::lock_guard<std::mutex> lock(CallsMutex());
    return Calls();
}

void ClearModbusReleaseCalls() {
    std::lock_guard<std::mutex> lock(CallsMutex());
    Calls().clear();
}

}  // namespace vardex::testing

// Defined in the test executable, these take precedence over libmodbus's own
// for the code linked into it, and forward to the library.
extern "C" void modbus_close(modbus_t* ctx) {
    vardex::testing::Note("close");
    static const auto next = vardex::testing::Next<void (*)(modbus_t*)>("modbus_close");
    next(ctx);
}

extern "C" void modbus_free(modbus_t* ctx) {
    vardex::testing::Note("free");
    static const auto next = vardex::testing::Next<void (*)(modbus_t*)>("modbus_free");
    next(ctx);
}
