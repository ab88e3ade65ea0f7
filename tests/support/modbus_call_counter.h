#pragma once

#include <string>
#include <vector>

namespace vardex::testing {

// Test executables that link modbus_call_counter.cpp see every modbus_close
// and modbus_free call, in order ("close", "free"), and still reach the
// library's own functions.
std::vector<std::string> ModbusReleaseCalls();
void ClearModbusReleaseCalls();

}  // namespace vardex::testing
