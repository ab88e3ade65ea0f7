/*
 * Checks the signal file the device would load for a dataId and device type, and writes up what it
 * finds. CheckSignalFile takes the first candidate that exists and stops at the first reason it
 * cannot load: none found, not INI, not a regular file, UTF-16, or refused by the reader.
 * Otherwise a Checker goes through [AI] and [ALARM], adding findings and counts to the report,
 * with line numbers from ReadKeyLines. ReportText renders the report as one line per finding, then
 * the counts and a verdict; ReportSummary as a single phrase.
 */
#include "tools/host/config/signal_file_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "device/alarm_table.h"
#include "record_device/analog_check_id.h"
#include "record_device/signal_file.h"
#include "tools/common/name_suggestions.h"
#include "tools/common/utf8_text.h"
#include "tools/host/config/configuration_check.h"
#include "tools/host/config/ini_key_lines.h"
#include "tools/host/config/input_file.h"
#include "tools/host/config/text_encoding.h"

namespace vardex::host {
namespace {

using boost::property_tree::ptree;

std::string Quoted(const std::string& text) { return "\"" + EscapeInvalidUtf8(text) + "\""; }

std::string Plural(std::size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A value without a comma is returned whole: "12,3.5" gives "12", and "12" gives "12".
std::string BeforeFirstComma(const std::string& value) { return value.substr(0, value.find(',')); }

const std::vector<std::string>& PointNames() {
    // Built once, on first use, from AlarmTable, and shared by the known-name test in CheckAlarm
    // and the matcher in UnknownName.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const AlarmPoint& point : AlarmTable()) all.push_back(point.name);
        return all;
    }();
    return names;
}

// Writes findings and counts into the report it is given and reads the key lines; both are held by
// reference and must outlive the Checker.
class Checker {
public:
    // fileNotUtf8: the file as a whole was found not UTF-8, which says all
    // there is to say about each name that is not.
    Checker(SignalFileReport& report, const KeyLines& lines, bool fileNotUtf8)
        : report_(report), lines_(lines), fileNotUtf8_(fileNotUtf8) {}

    void Error(int line, const std::string& text) {
        report_.findings.push_back({line, true, text});
    }

    // 0 stands for no known line; ReportText then prints the finding without a line number.
    int LineOf(const std::string& section, const std::string& key) const {
        const auto inSection = lines_.find(section);
        if (inSection == lines_.end()) return 0;
        const auto at = inSection->second.find(key);
        return at == inSection->second.end() ? 0 : at->second;
    }

    void CheckAi(const ptree& ai) {
        for (const auto& [name, value] : ai) {
            const std::string id = BeforeFirstComma(value.data());
            // Only the part before the first comma is the id, so "12,3.5" is judged by "12"; an id
            // shorter than kAnalogIdMinLength is an error.
            if (id.size() < kAnalogIdMinLength)
                Error(LineOf("AI", name),
                      "[AI] " + Quoted(name) + ": signal id " + Quoted(id) + " is shorter than " +
                          std::to_string(kAnalogIdMinLength) +
                          " characters, so the device never checks this signal");
        }
    }

    void CheckAlarm(const ptree& alarm) {
        const std::vector<std::string>& names = PointNames();
        std::map<std::string, std::pair<std::string, int>>
            firstWithId;  // id to the first point given it
        std::size_t listed = 0;
        // Each entry lands in one count: an unknown name gives only a finding, a known name with
        // an empty id counts as listed without an id, and one with an id is configured and stored
        // in alarmIds; notListed is then the table's points never listed.
        for (const auto& [name, value] : alarm) {
            const int line = LineOf("ALARM", name);
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                UnknownName(name, line);
                continue;
            }
            ++listed;
            const std::string id = BeforeFirstComma(value.data());
            if (id.empty()) {
                ++report_.listedWithoutId;
                continue;
            }
            ++report_.configured;
            report_.alarmIds[name] = id;
            // The first point to use an id is remembered with its line, so a later point with the
            // same id gets an error naming both and that line.
            const auto [first, fresh] = firstWithId.emplace(id, std::make_pair(name, line));
            if (!fresh)
                Error(line, "alarm signal id " + Quoted(id) + " is given to " + Quoted(name) +
                                " and to " + Quoted(first->second.first) + " (line " +
                                std::to_string(first->second.second) +
                                "): the host cannot tell the two points apart");
        }
        report_.notListed = names.size() - listed;
    }

    void UnknownName(const std::string& name, int line) {
        std::string text = "unknown alarm name " + Quoted(name) +
                           ": no alarm point is called that, so this line reports nothing";
        // A name that is not UTF-8 cannot match any point; when the whole file was already
        // reported as not UTF-8, no finding of its own is added.
        if (!IsUtf8(name)) {
            if (fileNotUtf8_) return;
            Error(line, text + "; the name is not UTF-8 (save the file as UTF-8)");
            return;
        }
        // The matcher is built once over PointNames and reused for each unknown name; the distance
        // printed is that of the first suggestion.
        static const NameMatcher matcher(PointNames());
        const std::vector<Suggestion> closest = matcher.Closest(name);
        if (closest.empty()) {
            Error(line,
                  text + "; no alarm point has a similar name (vardex-points lists them all)");
            return;
        }
        text += "; did you mean ";
        for (std::size_t i = 0; i < closest.size(); ++i)
            text += (i > 0 ? " or " : "") + Quoted(closest[i].name);
        text += " (" + Plural(closest[0].distance, "character", "characters") + " different)?";
        Error(line, text);
    }

private:
    SignalFileReport& report_;
    const KeyLines& lines_;
    const bool fileNotUtf8_;
};

}  // namespace

std::size_t SignalFileReport::Errors() const {
    return static_cast<std::size_t>(std::count_if(
        findings.begin(), findings.end(), [](const SignalFileFinding& f) { return f.error; }));
}

SignalFileReport CheckSignalFile(std::uint32_t dataId, const std::string& deviceType) {
    SignalFileReport report;
    const std::vector<std::string> candidates = SignalFileCandidates(dataId, deviceType);
    // Candidates are tried in the order SignalFileCandidates gives them; the first that exists is
    // the one checked.
    const auto found =
        std::find_if(candidates.begin(), candidates.end(),
                     [](const std::string& path) { return access(path.c_str(), F_OK) == 0; });
    if (found == candidates.end()) {
        std::string searched;
        for (const std::string& path : candidates)
            searched += (searched.empty() ? "" : ", ") + path;
        report.findings.push_back(
            {0, true,
             "no signal file: none of " + searched +
                 " exists, so the device gives no alarm point an id and reports none"});
        return report;
    }
    report.path = *found;
    if (!IsIniSignalFile(report.path)) {
        std::string text = "is found first and loads nothing: the device reads no YAML";
        // Drops the five characters of ".yaml": "./s.yaml" gives "./s.ini"; the hint is added only
        // when the path ends in ".yaml" and that .ini exists.
        const std::string ini = report.path.substr(0, report.path.size() - 5) + ".ini";
        if (EndsWith(report.path, ".yaml") && access(ini.c_str(), F_OK) == 0)
            text += "; remove it, and " + ini + " is read instead";
        report.findings.push_back({0, true, text});
        return report;
    }

    struct stat info {};
    // Only a path that exists and is not regular stops here; a stat that fails does not.
    if (stat(report.path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        // Not opened: a pipe would hold the check, as it holds the device.
        report.findings.push_back(
            {0, true,
             "is " + FileKind(info.st_mode) + ", not a regular file: the device cannot load it"});
        return report;
    }
    std::ifstream raw(report.path, std::ios::binary);
    // The whole file is read as bytes to guess its encoding; an empty encoding name is taken as
    // UTF-8.
    const std::string bytes{std::istreambuf_iterator<char>(raw), std::istreambuf_iterator<char>()};
    const std::string encoding = LikelyEncoding(bytes);
    if (IsUtf16Name(encoding)) {
        report.findings.push_back(
            {0, true,
             "is " + encoding +
                 ", not UTF-8: the device's reader cannot read it; save the file as UTF-8"});
        return report;
    }
    // Any other encoding is reported but does not stop the check: the reader can still parse the
    // file, so its other problems are found too.
    if (!encoding.empty())
        report.findings.push_back(
            {0, true,
             "is not UTF-8: it looks like " + encoding +
                 ", so no Chinese alarm name in it matches a point's name; save the file as UTF-8" +
                 (encoding == "GBK" ? " (iconv -f GBK -t UTF-8)" : "")});

    ptree file;
    try {
        file = ReadSignalFile(report.path);
    } catch (const boost::property_tree::ini_parser_error& e) {
        // The reader's own line number is kept, so the finding sorts and prints at that line.
        report.findings.push_back({static_cast<int>(e.line()), true,
                                   "the device's reader refuses the file: " + e.message()});
        return report;
    }
    const KeyLines lines = ReadKeyLines(report.path);
    // fileNotUtf8 keeps UnknownName from repeating the encoding finding for each name.
    Checker checker(report, lines, !encoding.empty());
    const boost::optional<ptree&> ai = file.get_child_optional("AI");
    const boost::optional<ptree&> alarm = file.get_child_optional("ALARM");
    // The reader drops a section without entries: missing and empty are one.
    if (!ai)
        checker.Error(0,
                      "[AI] is missing or lists nothing: InitSetting fails (\"No such node (AI)\") "
                      "and the device "
                      "loads no settings; list at least one analog signal");
    else
        checker.CheckAi(*ai);
    if (!alarm)
        checker.Error(0,
                      "[ALARM] is missing or lists nothing: InitSetting fails (\"No such node "
                      "(ALARM)\") and no "
                      "alarm point is reported");
    else
        checker.CheckAlarm(*alarm);
    // ReportText prints the counts only when both sections were found.
    report.loads = ai && alarm;
    // stable_sort keeps findings of one line in the order they were made and puts line-0 findings,
    // those about the whole file, first.
    std::stable_sort(
        report.findings.begin(), report.findings.end(),
        [](const SignalFileFinding& a, const SignalFileFinding& b) { return a.line < b.line; });
    return report;
}

std::string ReportFileName(const SignalFileReport& report, const std::string& directory) {
    // A report with no file found is named "./ini"; with a directory, a leading "./" is dropped
    // and a '/' added when missing: directory "d" and "./a.ini" give "d/a.ini".
    const std::string path = report.path.empty() ? "./ini" : report.path;
    if (directory.empty()) return path;
    return directory + (directory.back() == '/' ? "" : "/") +
           (path.compare(0, 2, "./") == 0 ? path.substr(2) : path);
}

std::string ReportText(const SignalFileReport& report, const std::string& directory) {
    const std::string file = ReportFileName(report, directory);
    std::ostringstream text;
    for (const SignalFileFinding& finding : report.findings)
        text << file << (finding.line > 0 ? ":" + std::to_string(finding.line) : std::string())
             << ": " << (finding.error ? "error: " : "") << finding.text << "\n";
    if (report.loads) {
        // Points without an id are those listed with an empty id plus those not listed: with 2 and
        // 1 the line says "3 points have no id and are not reported (2 listed without an id, 1 not
        // listed)".
        const std::size_t without = report.listedWithoutId + report.notListed;
        text << file << ": " << report.configured << " of " << kAlarmPointCount
             << " alarm points configured; " << Plural(without, "point has", "points have")
             << " no id and " << (without == 1 ? "is" : "are") << " not reported ("
             << report.listedWithoutId << " listed without an id, " << report.notListed
             << " not listed)\n";
        text << ConfiguredPerUnitText(report.alarmIds, file);
    }
    const std::size_t errors = report.Errors();
    // The verdict counts only findings marked as errors: none gives "usable", three give "not
    // usable: 3 errors".
    text << file << ": "
         << (errors == 0 ? "usable" : "not usable: " + Plural(errors, "error", "errors")) << "\n";
    return text.str();
}

std::string ReportSummary(const SignalFileReport& report) {
    // The phrases follow the order of CheckSignalFile's early returns; problems are mentioned only
    // once the file loads.
    if (report.path.empty()) return "no signal file (no alarm point is reported)";
    if (!IsIniSignalFile(report.path))
        return "signal file " + report.path + ", which loads nothing (a .yaml)";
    if (!report.loads) return "signal file " + report.path + ", which does not load (see --check)";
    std::string text = "signal file " + report.path + ", " + std::to_string(report.configured) +
                       " of " + std::to_string(kAlarmPointCount) + " alarm points configured";
    if (report.Errors() > 0)
        text += ", " + Plural(report.Errors(), "problem", "problems") + " (see --check)";
    return text;
}

}  // namespace vardex::host
