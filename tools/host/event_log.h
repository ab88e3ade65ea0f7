#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <utility>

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
    const std::string& Event() const { return event_; }

private:
    std::string event_;
    std::string text_;
};

// Lowercase hex of a byte block.
std::string Hex(const unsigned char* bytes, std::size_t length);

// Where events go: nowhere, or one line each to an output stream.
class EventLog {
public:
    EventLog() = default;
    // withRecords: publish and history events carry the record's hex. only:
    // the events kept, by name; empty keeps all.
    EventLog(OutputStream& out, bool withRecords, std::set<std::string> only = {})
        : out_(&out), withRecords_(withRecords), only_(std::move(only)) {}

    void Write(const EventLine& line);
    // Whether an event of that name is written: a caller that makes many
    // (570 alarm checks a round) builds none that would be dropped.
    bool Keeps(const std::string& event) const;
    bool WithRecords() const { return withRecords_; }

private:
    OutputStream* out_ = nullptr;
    bool withRecords_ = true;
    std::set<std::string> only_;
};

}  // namespace vardex::host
