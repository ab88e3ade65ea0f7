#pragma once

#include <cstddef>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include <json/value.h>

namespace vardex::host {

// One event as one line of JSON: "event" first, then the members in the
// order they are added.
class EventLine {
public:
    explicit EventLine(const std::string& event);
    EventLine& Add(const std::string& name, const Json::Value& value);
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// Lowercase hex of a byte block.
std::string Hex(const unsigned char* bytes, std::size_t length);

// Where events go: nowhere, standard output ("-"), or a file. Every line is
// flushed as it is written, so a reader sees each event as it happens.
class EventLog {
public:
    EventLog() = default;
    // Throws std::runtime_error when the file cannot be opened.
    explicit EventLog(const std::string& destination);

    void Write(const EventLine& line);

private:
    std::unique_ptr<std::ofstream> file_;
    std::ostream* out_ = nullptr;
};

}  // namespace vardex::host
