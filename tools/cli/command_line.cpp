/*
 * Reads a program's command line with getopt_long, adding -h/--help and --version to the program's
 * own options and passing each of its options to the caller's handler in the order given. Every
 * bad word becomes a UsageError, which ReportUsageError prints in one wording. ParseWholeNumber
 * and ParseSeconds check option values and throw the same error, so a caller catches all usage
 * faults in one place.
 */
#include "tools/cli/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace vardex::cli {

Request ParseOptions(int argc, char** argv, const option* options,
                     const std::function<void(int id, const char* value)>& handle) {
    // The caller's table is copied and extended with help, version and the zero entry that
    // getopt_long needs at its end.
    std::vector<option> all;
    for (const option* o = options; o->name != nullptr; ++o) all.push_back(*o);
    all.push_back({"help", no_argument, nullptr, 'h'});
    all.push_back({"version", no_argument, nullptr, kVersionOption});
    all.push_back({nullptr, 0, nullptr, 0});

    // An option whose id is a letter is also that letter: -v for --verbose.
    std::string shortOptions = ":h";
    for (const option* o = options; o->name != nullptr; ++o) {
        // 'h' is skipped because ":h" already holds it. The leading ':' makes getopt_long return
        // ':' for a missing value instead of '?', so the two errors get different messages.
        if (o->val >= 'a' && o->val <= 'z' && o->val != 'h') {
            shortOptions.push_back(static_cast<char>(o->val));
            if (o->has_arg == required_argument) shortOptions.push_back(':');
        }
    }

    Request request = Request::Run;
    opterr = 0;  // our own one-line errors instead of getopt's
    optind = 0;  // start over: getopt keeps its state between calls
    for (;;) {
        const int next = optind == 0 ? 1 : optind;  // where the option about to be read stands
        const int id = getopt_long(argc, argv, shortOptions.c_str(), all.data(), nullptr);
        if (id == -1) break;
        const std::string given = next < argc ? argv[next] : "";
        if (id == ':') throw UsageError(given + " needs a value");
        if (id == '?') throw UsageError("unknown option " + given);
        if (id == 'h')
            request = Request::Help;
        else if (id == kVersionOption)
            request = request == Request::Help ? request : Request::Version;
        else
            handle(id, optarg);
    }
    // Once the options are read, optind stands at the first word getopt_long did not take, so any
    // leftover word, such as a stray file name, is refused.
    if (optind < argc)
        throw UsageError(std::string("unexpected argument \"") + argv[optind] + "\"");
    return request;
}

std::string VersionLine(const std::string& program) { return program + " " + VARDEX_VERSION; }

int ReportUsageError(const std::string& program, const UsageError& error, std::ostream& err) {
    err << program << ": " << error.what() << " (see " << program << " --help)" << std::endl;
    return 2;
}

unsigned long ParseWholeNumber(const std::string& text, unsigned long max,
                               const std::string& what) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // strtoull would pass over blanks and take a sign: " -1" is not a count.
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno == ERANGE ||
        value > max)
        throw UsageError(what + " must be a whole number from 0 to " + std::to_string(max) +
                         ", got \"" + text + "\"");
    // The check above keeps value at or below max, so the cast loses nothing. With max 10, "12"
    // throws, and "0x10" stops at 'x' and throws.
    return static_cast<unsigned long>(value);
}

double ParseSeconds(const std::string& text, const std::string& what) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan", which isfinite turns away; "1.5" gives 1.5.
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value) || value < 0)
        throw UsageError(what + " takes a number of seconds, 0 or more, got \"" + text + "\"");
    return value;
}

}  // namespace vardex::cli
