/*
 * Gives recorded host calls a service name, equality and printing for test assertions. ServiceName
 * indexes kNames by the variant alternative's position, so the names must follow HostCall's order.
 * Equality compares field by field; printing shows records only by their byte count and JSON
 * configs in styled form.
 */
#include "tests/support/host_calls.h"

#include <iterator>
#include <tuple>

#include <json/writer.h>

namespace vardex::testing {

std::string ServiceName(const HostCall& call) {
    // Position matters: index 2 must be SendSP's place in HostCall, and so on for each name.
    static constexpr const char* kNames[] = {
        "Init",
        "InitSetting",
        "SendSP",
        "Reset",
        "CheckThresholdBool",
        "CheckThreshold",
        "AOReport",
        "BatchCheckThreshold",
        "SaveDeviceHistory",
        "DeviceIoControl",
    };
    // This checks the count only; a reordered variant still compiles with wrong names.
    static_assert(std::size(kNames) == kServiceCount, "one name per service");
    return kNames[call.index()];
}

namespace {

// A tuple of references to the four fields, compared pairwise in BatchCheckThreshold's equality.
auto Fields(const rule_value& rule) { return std::tie(rule.id, rule.name, rule.value, rule.kind); }

// Local to this file: byte vectors print as their size, such as "42 bytes", keeping failure
// messages short.
std::ostream& operator<<(std::ostream& out, const std::vector<unsigned char>& bytes) {
    return out << bytes.size() << " bytes";
}

std::ostream& operator<<(std::ostream& out, const rule_value& rule) {
    return out << "{" << rule.id << ", " << rule.name << ", " << rule.value << ", " << rule.kind
               << "}";
}

}  // namespace

bool operator==(const Init& a, const Init& b) {
    return a.number == b.number && a.config == b.config;
}
bool operator==(const InitSetting& a, const InitSetting& b) { return a.config == b.config; }
// The record is compared byte for byte along with the id and final flag.
bool operator==(const SendSP& a, const SendSP& b) {
    return std::tie(a.dataId, a.record, a.final) == std::tie(b.dataId, b.record, b.final);
}
// Reset carries no data, so any two are equal.
bool operator==(const Reset&, const Reset&) { return true; }
bool operator==(const CheckThresholdBool& a, const CheckThresholdBool& b) {
    return std::tie(a.level, a.signalId, a.alarmId, a.name, a.message, a.state, a.serial) ==
           std::tie(b.level, b.signalId, b.alarmId, b.name, b.message, b.state, b.serial);
}
bool operator==(const CheckThreshold& a, const CheckThreshold& b) {
    return std::tie(a.id, a.name, a.value, a.kind) == std::tie(b.id, b.name, b.value, b.kind);
}
bool operator==(const AOReport& a, const AOReport& b) { return a.id == b.id && a.value == b.value; }
bool operator==(const BatchCheckThreshold& a, const BatchCheckThreshold& b) {
    // Rules compare position by position: the same rules in another order are unequal.
    if (a.rules.size() != b.rules.size()) return false;
    for (std::size_t i = 0; i < a.rules.size(); ++i)
        if (Fields(a.rules[i]) != Fields(b.rules[i])) return false;
    return true;
}
bool operator==(const SaveDeviceHistory& a, const SaveDeviceHistory& b) {
    return a.record == b.record;
}
bool operator==(const DeviceIoControl& a, const DeviceIoControl& b) {
    return std::tie(a.code, a.input, a.inLength, a.withOutput, a.outLength, a.outReturned) ==
           std::tie(b.code, b.input, b.inLength, b.withOutput, b.outLength, b.outReturned);
}

std::ostream& operator<<(std::ostream& out, const Init& call) {
    return out << "Init{" << call.number << ", " << call.config.toStyledString() << "}";
}
std::ostream& operator<<(std::ostream& out, const InitSetting& call) {
    return out << "InitSetting{" << call.config.toStyledString() << "}";
}
std::ostream& operator<<(std::ostream& out, const SendSP& call) {
    // The record goes through the byte-count printer above.
    return out << "SendSP{" << call.dataId << ", " << call.record << ", " << call.final << "}";
}
std::ostream& operator<<(std::ostream& out, const Reset&) { return out << "Reset{}"; }
std::ostream& operator<<(std::ostream& out, const CheckThresholdBool& call) {
    return out << "CheckThresholdBool{" << call.level << ", " << call.signalId << ", "
               << call.alarmId << ", " << call.name << ", " << call.message << ", " << call.state
               << ", " << call.serial << "}";
}
std::ostream& operator<<(std::ostream& out, const CheckThreshold& call) {
    return out << "CheckThreshold{" << call.id << ", " << call.name << ", " << call.value << ", "
               << call.kind << "}";
}
std::ostream& operator<<(std::ostream& out, const AOReport& call) {
    return out << "AOReport{" << call.id << ", " << call.value << "}";
}
std::ostream& operator<<(std::ostream& out, const BatchCheckThreshold& call) {
    out << "BatchCheckThreshold{";
    // Rules are printed back to back, with no separator between their braces.
    for (const rule_value& rule : call.rules) out << rule;
    return out << "}";
}
std::ostream& operator<<(std::ostream& out, const SaveDeviceHistory& call) {
    return out << "SaveDeviceHistory{" << call.record << "}";
}
std::ostream& operator<<(std::ostream& out, const DeviceIoControl& call) {
    return out << "DeviceIoControl{" << call.code << ", " << call.input << ", " << call.inLength
               << ", " << call.withOutput << ", " << call.outLength << ", " << call.outReturned
               << "}";
}

}  // namespace vardex::testing
