#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <json/value.h>

#include "host/rule_value.h"

namespace vardex::testing {

// One host service call each, with the arguments the device passed, named
// after the service. Byte blocks are copied; a null block is empty.
struct Init {
    unsigned int number;
    Json::Value config;
};
struct InitSetting {
    Json::Value config;
};
struct SendSP {
    int dataId;
    std::vector<unsigned char> record;
    bool final;
};
struct Reset {};
struct CheckThresholdBool {
    int level;
    std::string signalId;
    std::string alarmId;
    std::string name;
    std::string message;
    bool state;
    unsigned short serial;
};
struct CheckThreshold {
    std::string id;
    std::string name;
    float value;
    int kind;
};
struct AOReport {
    std::string id;
    float value;
};
struct BatchCheckThreshold {
    std::vector<rule_value> rules;
};
struct SaveDeviceHistory {
    std::vector<unsigned char> record;
};
struct DeviceIoControl {
    int code;
    std::vector<unsigned char> input;  // inLength bytes when the input is there
    int inLength;
    bool withOutput;  // an output buffer was passed
    int outLength;
    int outReturned;  // as the device passed it to the host
};

using HostCall = std::variant<Init, InitSetting, SendSP, Reset, CheckThresholdBool, CheckThreshold,
                              AOReport, BatchCheckThreshold, SaveDeviceHistory, DeviceIoControl>;

// The service's name ("SendSP", "CheckThresholdBool", ...), as in the
// structs above.
std::string ServiceName(const HostCall& call);

// Equal when every argument is; written out so that a failed expectation
// shows the call.
bool operator==(const Init& a, const Init& b);
bool operator==(const InitSetting& a, const InitSetting& b);
bool operator==(const SendSP& a, const SendSP& b);
bool operator==(const Reset& a, const Reset& b);
bool operator==(const CheckThresholdBool& a, const CheckThresholdBool& b);
bool operator==(const CheckThreshold& a, const CheckThreshold& b);
bool operator==(const AOReport& a, const AOReport& b);
bool operator==(const BatchCheckThreshold& a, const BatchCheckThreshold& b);
bool operator==(const SaveDeviceHistory& a, const SaveDeviceHistory& b);
bool operator==(const DeviceIoControl& a, const DeviceIoControl& b);
std::ostream& operator<<(std::ostream& out, const Init& call);
std::ostream& operator<<(std::ostream& out, const InitSetting& call);
std::ostream& operator<<(std::ostream& out, const SendSP& call);
std::ostream& operator<<(std::ostream& out, const Reset& call);
std::ostream& operator<<(std::ostream& out, const CheckThresholdBool& call);
std::ostream& operator<<(std::ostream& out, const CheckThreshold& call);
std::ostream& operator<<(std::ostream& out, const AOReport& call);
std::ostream& operator<<(std::ostream& out, const BatchCheckThreshold& call);
std::ostream& operator<<(std::ostream& out, const SaveDeviceHistory& call);
std::ostream& operator<<(std::ostream& out, const DeviceIoControl& call);

// Where T sits in HostCall: one counter, one last call per service.
template <typename T, std::size_t I = 0>
constexpr std::size_t ServiceIndex() {
    if constexpr (std::is_same_v<T, std::variant_alternative_t<I, HostCall>>)
        return I;
    else
        return ServiceIndex<T, I + 1>();
}

constexpr std::size_t kServiceCount = std::variant_size_v<HostCall>;

}  // namespace vardex::testing
