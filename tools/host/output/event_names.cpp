#include "tools/host/output/event_names.h"

#include <algorithm>
#include <sstream>

#include "tools/cli/command_line.h"
#include "tools/common/name_suggestions.h"

namespace vardex::host {

const std::vector<std::string>& EventNames() {
    static const std::vector<std::string> names = {
        // the device's calls into the host, in the order a round makes them
        "init", "init_setting", "publish", "reset", "check_bool", "check", "ao_report", "batch",
        "history", "ioctl",
        // the host's calls into the device
        "cache", "control", "refresh", "query", "error",
        // an earlier run's line cut off in the events file, kept whole
        "cut_off",
        // what changed, and the end of the run (a site's: each cabinet's
        // summary, then the site's)
        "alarm", "link", "summary", "site"};
    return names;
}

std::set<std::string> ParseEventNames(const std::string& text) {
    std::set<std::string> chosen;
    std::istringstream in(text);
    for (std::string name; std::getline(in, name, ',');) {
        if (std::find(EventNames().begin(), EventNames().end(), name) == EventNames().end()) {
            std::string message = "--events-only: no event is called \"" + name + "\"";
            const std::vector<Suggestion> closest = ClosestNames(name, EventNames(), 1);
            if (!closest.empty()) message += "; did you mean \"" + closest[0].name + "\"?";
            throw cli::UsageError(message);
        }
        chosen.insert(name);
    }
    if (chosen.empty())
        throw cli::UsageError("--events-only takes event names, such as alarm,link");
    return chosen;
}

}  // namespace vardex::host
