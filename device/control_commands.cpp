#include <cstdint>
#include <cstring>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "device/vardex306m_3.h"

namespace {

constexpr int kCheckPayload = 310;
constexpr int kHoldPolling = 320;

// A control payload is a JSON object (or null). Anything else, text that
// does not parse or JSON of another type, is refused.
bool PayloadAccepted(const void* in, int inLength) {
    const std::string text = in == nullptr ? std::string()
                                           : std::string(static_cast<const char*>(in),
                                                         static_cast<std::size_t>(inLength));
    Json::Value payload;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The classic reader, comments collected, is what control payloads
    // have always been parsed with.
    Json::Reader reader;
    bool parsed = false;
    try {
        parsed = reader.parse(text, payload, true);
    } catch (const Json::Exception&) {
        // The reader throws instead of failing on nesting deeper than it
        // allows (1000 levels): a payload it cannot read, refused like any
        // other, not an exception into the host's control call.
        return false;
    }
#pragma GCC diagnostic pop
    return parsed && (payload.isObject() || payload.isNull());
}

}  // namespace

int vardex306m_3::DeviceIoControl(int code, const void* in, int inLength, void* out, int outLength,
                                  int& outReturned) {
    switch (code) {
        case kCheckPayload:
        case kHoldPolling:
            // The payload is read: a buffer that is not there, or a length that
            // cannot be right, is refused before anything is touched.
            if (inLength < 0 || (in == nullptr && inLength > 0)) return -1;
            if (code == kHoldPolling) {
                // Holds polling off until the last round is old enough (see
                // RefreshStatus), whether or not the payload is accepted.
                pollBusy_ = kHoldPolling;
                controlState_ = -1;
            }
            if (!PayloadAccepted(in, inLength)) return -1;
            break;
        default:
            // Four bytes are written: refused only when there is room for them
            // and no buffer to hold them. The payload is not read.
            if (outLength < 4) {
                outReturned = 0;
            } else {
                if (out == nullptr) return -1;
                const std::int32_t state = controlState_;
                std::memcpy(out, &state, sizeof state);
                outReturned = 4;
            }
            break;
    }
    return HMQVDevice::DeviceIoControl(code, in, inLength, out, outLength, outReturned);
}
