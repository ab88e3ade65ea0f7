/*
 * Writes the alarm table in one of three text forms and runs the vardex-points command line.
 * RunPoints parses options through cli::ParseOptions, then writes the usage, the version line or
 * the table. It checks the stream afterwards so that a failed write gives status 1.
 */
#include "tools/points/points_format.h"

#include <ostream>

#include "tools/cli/command_line.h"

namespace vardex::points {
namespace {

constexpr std::string_view kUsage =
    "Usage: vardex-points [--csv | --ini]\n"
    "Lists the 570 digital alarm points of vardex306m_3 in table order.\n"
    "\n"
    "  (no option)  one point per line: register, a tab, the alarm name\n"
    "  --csv        CSV with the header line \"register,name\"\n"
    "  --ini        a signal file to fill in: its [AI] entry and an [ALARM]\n"
    "               section with every name and an empty id; write each point's\n"
    "               signal id after its '='\n"
    "  -h, --help   this text\n"
    "  --version    the program's version\n";

// A whole signal file: the device refuses one without an [AI] entry, though
// it has no analog values of its own to check.
constexpr std::string_view kIniHeader =
    "; Signal file of vardex306m_3: save it as ini/<data id>.ini (ini/5156.ini)\n"
    "; under the host's working directory, and check it with vardex-host --check.\n"
    ";\n"
    "; [AI]: analog signals, <name> = <signal id of 9 or more characters>,<display name>.\n"
    "; The device publishes no analog values of its own, so these are never checked,\n"
    "; but the device loads no settings from a file without an entry here.\n"
    "[AI]\n"
    "none = 000000000,not checked\n"
    "\n"
    "; [ALARM]: alarm signal ids, one line per alarm point in table order.\n"
    "; Write each point's signal id after its '='; a point left without an id is\n"
    "; not reported.\n"
    "[ALARM]\n";

}  // namespace

std::string CsvField(std::string_view text) {
    // Quotes text holding a comma, a quote, CR or LF, or beginning or ending with a space; empty
    // text is returned unquoted.
    const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) return std::string(text);
    std::string field = "\"";
    for (const char c : text) {
        // Each quote inside is doubled: a"b becomes "a""b".
        if (c == '"') field += '"';
        field += c;
    }
    field += '"';
    return field;
}

void WritePoints(std::ostream& out, const std::vector<AlarmPoint>& table, Format format) {
    switch (format) {
        case Format::Lines:
            for (const AlarmPoint& point : table) out << point.reg << '\t' << point.name << '\n';
            break;
        case Format::Csv:
            out << "register,name\n";
            for (const AlarmPoint& point : table)
                out << point.reg << ',' << CsvField(point.name) << '\n';
            break;
        case Format::Ini:
            out << kIniHeader;
            // Each point becomes its name and '=' with nothing after, for the engineer to add the
            // signal id; kIniHeader before it supplies the [AI] entry the device requires.
            for (const AlarmPoint& point : table) out << point.name << "=\n";
            break;
    }
}

int RunPoints(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Ids start at 1000, outside the character values that short options return.
    enum OptionId { kCsv = 1000, kIni };
    static const option kOptions[] = {
        {"csv", no_argument, nullptr, kCsv},
        {"ini", no_argument, nullptr, kIni},
        {nullptr, 0, nullptr, 0},
    };
    // getopt wants a mutable argv, program name first.
    std::vector<std::string> words = {"vardex-points"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers point into words, which must stay alive and unchanged until parsing ends.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    Format format = Format::Lines;
    cli::Request request = cli::Request::Run;
    try {
        int chosen = 0;
        request = cli::ParseOptions(
            static_cast<int>(words.size()), argv.data(), kOptions, [&](int id, const char*) {
                // The callback runs once per option given, so a second --csv or --ini, even the
                // same one twice, is refused.
                if (++chosen > 1) throw cli::UsageError("--csv and --ini cannot be combined");
                format = id == kCsv ? Format::Csv : Format::Ini;
            });
    } catch (const cli::UsageError& e) {
        return cli::ReportUsageError("vardex-points", e, err);
    }
    if (request == cli::Request::Help)
        out << kUsage;
    else if (request == cli::Request::Version)
        out << cli::VersionLine("vardex-points") << '\n';
    else
        WritePoints(out, AlarmTable(), format);
    // Flushing first makes a failure to write buffered output show in the stream state, so it is
    // reported here instead of lost.
    out.flush();
    if (!out) {
        err << "vardex-points: cannot write the list\n";
        return 1;
    }
    return 0;
}

}  // namespace vardex::points
