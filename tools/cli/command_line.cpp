#include "tools/cli/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vardex::cli {

void ParseOptions(int argc, char** argv, const option* options,
                  const std::function<void(int id, const char* value)>& handle) {
    opterr = 0;  // our own one-line errors instead of getopt's
    optind = 0;  // start over: getopt keeps its state between calls
    for (;;) {
        const int next = optind == 0 ? 1 : optind;  // where the option about to be read stands
        const int id = getopt_long(argc, argv, ":", options, nullptr);
        if (id == -1) break;
        const std::string given = next < argc ? argv[next] : "";
        if (id == ':') throw UsageError(given + " needs a value");
        if (id == '?') throw UsageError("unknown option " + given + " (see --help)");
        handle(id, optarg);
    }
    if (optind < argc) throw UsageError(std::string("unexpected argument \"") + argv[optind] + "\" (see --help)");
}

unsigned long ParseWholeNumber(const std::string& text, unsigned long max, const std::string& what) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || text[0] == '+' || *end != '\0' || errno == ERANGE || value > max)
        throw UsageError(what + " must be a whole number from 0 to " + std::to_string(max) + ", got \"" + text +
                         "\"");
    return static_cast<unsigned long>(value);
}

double ParseSeconds(const std::string& text, const std::string& what) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value) || value < 0)
        throw UsageError(what + " takes a number of seconds, 0 or more, got \"" + text + "\"");
    return value;
}

}  // namespace vardex::cli
