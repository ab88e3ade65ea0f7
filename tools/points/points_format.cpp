#include "tools/points/points_format.h"

#include <ostream>

namespace vardex::points {
namespace {

constexpr std::string_view kUsage =
    "Usage: vardex-points [--csv | --ini | --help]\n"
    "Lists the 570 digital alarm points of vardex306m_3 in table order.\n"
    "\n"
    "  (no option)  one point per line: register, a tab, the alarm name\n"
    "  --csv        CSV with the header line \"register,name\"\n"
    "  --ini        an [ALARM] section for a signal file, every name with an\n"
    "               empty id: write each point's signal id after its '='\n"
    "  --help       this text\n";

constexpr std::string_view kIniHeader =
    "; Alarm signal ids of vardex306m_3, one line per alarm point in table order.\n"
    "; Write each point's signal id after its '='; a point left without an id is\n"
    "; not reported. The signal file also needs an [AI] section.\n"
    "[ALARM]\n";

}  // namespace

std::string CsvField(std::string_view text) {
    const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) return std::string(text);
    std::string field = "\"";
    for (const char c : text) {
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
        for (const AlarmPoint& point : table) out << point.reg << ',' << CsvField(point.name) << '\n';
        break;
    case Format::Ini:
        out << kIniHeader;
        for (const AlarmPoint& point : table) out << point.name << "=\n";
        break;
    }
}

int RunPoints(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() > 1) {
        err << "vardex-points: one option at most (try --help)\n";
        return 2;
    }
    const std::string option = args.empty() ? std::string() : args.front();
    if (args.empty()) {
        WritePoints(out, AlarmTable(), Format::Lines);
    } else if (option == "--help") {
        out << kUsage;
    } else if (option == "--csv") {
        WritePoints(out, AlarmTable(), Format::Csv);
    } else if (option == "--ini") {
        WritePoints(out, AlarmTable(), Format::Ini);
    } else {
        err << "vardex-points: unknown option '" << option << "' (try --help)\n";
        return 2;
    }
    out.flush();
    if (!out) {
        err << "vardex-points: cannot write the list\n";
        return 1;
    }
    return 0;
}

}  // namespace vardex::points
