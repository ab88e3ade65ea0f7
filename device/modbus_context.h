#pragma once

#include <memory>

#include <modbus.h>

namespace vardex {

// Owns a libmodbus context: closes the connection, then frees the context.
struct ModbusContextCloser {
    void operator()(modbus_t* ctx) const noexcept {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};

using ModbusContext = std::unique_ptr<modbus_t, ModbusContextCloser>;

}  // namespace vardex
