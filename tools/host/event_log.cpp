/*
 * Builds events as compact JSON text and writes them one per line to standard output or a file.
 * EventLine keeps its text open, without the closing brace, so Add can go on appending members.
 */
#include "tools/host/event_log.h"

#include <iostream>
#include <stdexcept>

#include <json/writer.h>

namespace vardex::host {
namespace {

std::string Compact(const Json::Value& value) {
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        b["emitUTF8"] = true;
        b["precision"] = 9;  // floats as the plugin writes them: 9 significant digits
        return b;
    }();
    return Json::writeString(builder, value);
}

}  // namespace

// Names go through Compact too, so they come out quoted and escaped as JSON strings.
EventLine::EventLine(const std::string& event) : text_("{" + Compact("event") + ":" + Compact(event)) {}

EventLine& EventLine::Add(const std::string& name, const Json::Value& value) {
    text_ += "," + Compact(name) + ":" + Compact(value);
    return *this;
}

// High nibble first: the byte 0xA5 gives "a5", so the result is always twice length.
std::string Hex(const unsigned char* bytes, std::size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        hex.push_back(kDigits[bytes[i] >> 4]);
        hex.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return hex;
}

EventLog::EventLog(const std::string& destination) {
    // "-" writes to standard output; any other destination is a file, emptied when opened.
    if (destination == "-") {
        out_ = &std::cout;
        return;
    }
    file_ = std::make_unique<std::ofstream>(destination, std::ios::out | std::ios::trunc);
    if (!*file_) throw std::runtime_error("cannot write events to " + destination);
    out_ = file_.get();
}

void EventLog::Write(const EventLine& line) {
    // A default-made log has no stream and drops every line.
    if (out_ == nullptr) return;
    *out_ << line.Text() << "}\n";
    out_->flush();
}

}  // namespace vardex::host
