#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <json/value.h>

#include "tools/host/output/output_stream.h"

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
    // The line with a "cabinet" member right after "time".
    std::string Text(const std::string& cabinet) const;
    const std::string& Event() const { return event_; }

private:
    std::string event_;
    std::string text_;
    std::size_t head_ = 0;  // where the members after "time" start
};

// Lowercase hex of a byte block.
std::string Hex(const unsigned char* bytes, std::size_t length);

// Where events go: nowhere, or one line each to an output stream. A copy
// is cheap: the cabinets of a site each write through their own, tagged
// with the cabinet's name.
class EventLog {
public:
    EventLog() = default;
    // withRecords: publish and history events carry the record's hex. only:
    // the events kept, by name; empty keeps all.
    EventLog(OutputStream& out, bool withRecords, std::set<std::string> only = {})
        : out_(&out),
          withRecords_(withRecords),
          only_(std::make_shared<const std::set<std::string>>(std::move(only))) {}

    // The same log, every event of it carrying "cabinet": name.
    EventLog ForCabinet(const std::string& name) const;

    void Write(const EventLine& line);
    // Whether an event of that name is written: a caller that makes many
    // (570 alarm checks a round) builds none that would be dropped.
    bool Keeps(const std::string& event) const;
    bool WithRecords() const { return withRecords_; }

private:
    OutputStream* out_ = nullptr;
    bool withRecords_ = true;
    std::shared_ptr<const std::set<std::string>> only_;
    std::string cabinet_;  // empty: events without "cabinet"
};

}  // namespace vardex::host
