#include "tools/host/history/stored_time.h"

#include <cctype>
#include <cstddef>

#include "tools/cli/command_line.h"

namespace vardex::host {
namespace {

// The full shape, 'd' a digit; a given moment may stop after the date, the
// hour or the minute.
constexpr char kShape[] = "dddd-dd-ddTdd:dd:dd";
constexpr std::size_t kStops[] = {10, 13, 16, 19};

int Number(const std::string& text, std::size_t at, std::size_t length) {
    return std::stoi(text.substr(at, length));
}

}  // namespace

std::string ParseStoredTime(const std::string& text, const std::string& what) {
    std::string moment = text;
    if (moment.size() > 10 && moment[10] == ' ') moment[10] = 'T';
    bool shaped = false;
    for (const std::size_t stop : kStops) shaped = shaped || moment.size() == stop;
    for (std::size_t i = 0; shaped && i < moment.size(); ++i)
        shaped = kShape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(moment[i])) != 0
                                  : moment[i] == kShape[i];
    const bool inRange = shaped && Number(moment, 5, 2) >= 1 && Number(moment, 5, 2) <= 12 &&
                         Number(moment, 8, 2) >= 1 && Number(moment, 8, 2) <= 31 &&
                         (moment.size() < 13 || Number(moment, 11, 2) <= 23) &&
                         (moment.size() < 16 || Number(moment, 14, 2) <= 59) &&
                         (moment.size() < 19 || Number(moment, 17, 2) <= 59);
    if (!inRange)
        throw cli::UsageError(what +
                              " takes a local time such as 2026-12-13 or \"2026-12-13 "
                              "08:20\" or 2026-12-13T08:20:01, got \"" +
                              text + "\"");
    return moment;
}

}  // namespace vardex::host
