#pragma once

#include <cstddef>
#include <string>

#include <json/value.h>

#include "tools/host/output_stream.h"

namespace vardex::host {

// One event as one line of JSON: "event" first, then "time" (local, ISO
// 8601 with milliseconds and offset, taken when the line is made), then the
// members in the order they are added. Text that is not well-formed UTF-8
// is escaped (utf8_text.h), so every line is valid JSON.
class EventLine {
public:
    explicit EventLine(const std::string& event);
    EventLine& Add(const std::string& name, const Json::Value& value);
    std::string Text() const { return text_ + "}"; }

private:
    std::string text_;
};

// Lowercase hex of a byte block.
std::string Hex(const unsigned char* bytes, std::size_t length);

// Where events go: nowhere, or one line each to an output stream.
class EventLog {
public:
    EventLog() = default;
    // withRecords: publish and history events carry the record's hex.
    EventLog(OutputStream& out, bool withRecords) : out_(&out), withRecords_(withRecords) {}

    void Write(const EventLine& line);
    bool WithRecords() const { return withRecords_; }

private:
    OutputStream* out_ = nullptr;
    bool withRecords_ = true;
};

}  // namespace vardex::host
