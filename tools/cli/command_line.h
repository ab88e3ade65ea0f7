#pragma once

#include <getopt.h>

#include <functional>
#include <stdexcept>
#include <string>

// What the programs for people share to read their command lines.
namespace vardex::cli {

// A command line that cannot be run; the message is one line naming the problem.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs getopt_long over the long options (terminated by a zero entry),
// calling handle(id, value) for each one given, in order; value is null for
// options without one. An unknown option, a missing value or a stray
// argument throws UsageError naming it.
void ParseOptions(int argc, char** argv, const option* options,
                  const std::function<void(int id, const char* value)>& handle);

// A whole number from 0 to max written in decimal; what names it in errors.
unsigned long ParseWholeNumber(const std::string& text, unsigned long max, const std::string& what);

// A finite number of seconds, 0 or more, fractions allowed.
double ParseSeconds(const std::string& text, const std::string& what);

}  // namespace vardex::cli
