#pragma once

#include <getopt.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

// What the programs for people share to read their command lines, so that
// every program takes -h/--help and --version and words its errors alike.
namespace vardex::cli {

// A command line that cannot be run; the message is one line naming the
// problem, without the program's name.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the command line asks for besides the program's own options.
enum class Request { Run, Help, Version };

// Runs getopt_long over the program's long options (terminated by a zero
// entry; ids other than 'h' and kVersionOption; an id that is a lowercase
// letter is also that short option) plus -h/--help and --version, calling handle(id, value) for
// each of the program's options given, in order; value is null for options without one. An unknown
// option, a missing value or a stray argument throws UsageError naming it.
Request ParseOptions(int argc, char** argv, const option* options,
                     const std::function<void(int id, const char* value)>& handle);

constexpr int kVersionOption = 2;

// "vardex-host 0.1.0": the program's name and the project's version.
std::string VersionLine(const std::string& program);

// The one wording of a command-line error across the programs:
// "<program>: <problem> (see <program> --help)", one line on err. Returns
// the exit status of wrong usage, 2.
int ReportUsageError(const std::string& program, const UsageError& error, std::ostream& err);

// A whole number from 0 to max written in decimal; what names it in errors.
unsigned long ParseWholeNumber(const std::string& text, unsigned long max, const std::string& what);

// A finite number of seconds, 0 or more, fractions allowed.
double ParseSeconds(const std::string& text, const std::string& what);

}  // namespace vardex::cli
