#include "tools/host/run/failure_reason.h"

namespace vardex::host {
namespace {

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string ExplainedReason(const std::string& reason) {
    const struct {
        const char* connectOnly;  // the step the text is explained for; null: any
        std::string system;
        const char* explained;
    } kExplained[] = {
        // A non-blocking connect that ran out of time leaves this errno.
        {"connect to ", ": Operation now in progress",
         ": timed out, the peer did not answer the connection request"},
        {nullptr, ": Connection reset by peer", ": the peer closed the connection"},
    };
    for (const auto& entry : kExplained) {
        if (!EndsWith(reason, entry.system)) continue;
        if (entry.connectOnly != nullptr && reason.rfind(entry.connectOnly, 0) != 0) continue;
        return reason.substr(0, reason.size() - entry.system.size()) + entry.explained + " (" +
               entry.system.substr(2) + ")";
    }
    return reason;
}

}  // namespace vardex::host
