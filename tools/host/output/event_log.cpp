#include "tools/host/output/event_log.h"

#include <memory>
#include <sstream>

#include <json/writer.h>

#include "tools/common/local_time.h"
#include "tools/common/utf8_text.h"

namespace vardex::host {
namespace {

std::string Compact(const Json::Value& value) {
    // A writer reads a dozen settings when it is built and a stream sets up
    // its locale: once per thread, not once for each member of every event.
    thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        builder["emitUTF8"] = true;
        builder["precision"] = 9;  // floats as the plugin writes them: 9 significant digits
        return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
    }();
    thread_local std::ostringstream text;
    text.str(std::string());
    text.clear();
    writer->write(value, &text);
    return text.str();
}

// The writer copies the bytes of a string as they are when emitting UTF-8;
// anything that is not UTF-8 would make the line invalid JSON.
Json::Value Escaped(const Json::Value& value) {
    if (value.isString()) return EscapeInvalidUtf8(value.asString());
    if (value.isArray() || value.isObject()) {
        Json::Value escaped(value.type());
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (value.isArray())
                escaped.append(Escaped(*it));
            else
                escaped[EscapeInvalidUtf8(it.name())] = Escaped(*it);
        }
        return escaped;
    }
    return value;
}

}  // namespace

EventLine::EventLine(const std::string& event)
    : event_(event),
      text_("{" + Compact("event") + ":" + Compact(Escaped(event)) + "," + Compact("time") + ":" +
            Compact(LocalTimestamp())),
      head_(text_.size()) {}

std::string EventLine::Text(const std::string& cabinet) const {
    return text_.substr(0, head_) + "," + Compact("cabinet") + ":" +
           Compact(Escaped(Json::Value(cabinet))) + text_.substr(head_) + "}";
}

EventLine& EventLine::Add(const std::string& name, const Json::Value& value) {
    text_ += "," + Compact(Escaped(name)) + ":" + Compact(Escaped(value));
    return *this;
}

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

EventLog EventLog::ForCabinet(const std::string& name) const {
    EventLog tagged = *this;
    tagged.cabinet_ = name;
    return tagged;
}

bool EventLog::Keeps(const std::string& event) const {
    return out_ != nullptr && (only_->empty() || only_->count(event) != 0);
}

void EventLog::Write(const EventLine& line) {
    if (Keeps(line.Event())) out_->WriteLine(cabinet_.empty() ? line.Text() : line.Text(cabinet_));
}

}  // namespace vardex::host
