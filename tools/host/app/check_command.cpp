/*
 * Checks, without polling, the configuration and signal file of the --config cabinet or of each
 * cabinet of a --site. Targets turns the command into cabinets, a Checker checks them one by one,
 * and Report joins the results into one text and a usable flag, which RunCheck writes out and
 * turns into an exit status. Checker remembers every configuration file and signal file it has
 * checked, keyed by the file itself. A file shared by several cabinets is therefore reported once
 * in files_, and the cabinets' lines only refer to it. Checking a signal file changes the working
 * directory, so Checker holds a descriptor of the starting directory and returns to it after each
 * file.
 */
#include "tools/host/app/check_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tools/common/unique_fd.h"
#include "tools/host/app/run_files.h"
#include "tools/host/app/setup_step.h"
#include "tools/host/config/configuration.h"
#include "tools/host/config/configuration_check.h"
#include "tools/host/config/signal_file_check.h"
#include "tools/host/config/site_config.h"

namespace vardex::host {
namespace {

// Prefixes every line of text with lead.
std::string Led(const std::string& text, const std::string& lead) {
    // Each piece runs up to and including its newline, so a trailing newline adds no empty led
    // line: Led("a\nb\n", "  ") gives "  a\n  b\n", and empty text gives an empty string.
    std::string led;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
        led += lead + text.substr(from, stop - from);
        from = stop;
    }
    return led;
}

// What one file is, links resolved: two names of one file are one key.
std::string FileKey(const std::string& path) {
    // stat follows links, so a link and its target share one "device:inode" key.
    struct stat info {};
    if (stat(path.c_str(), &info) == 0)
        return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    // When stat fails, as for a file that is not there, the key is the resolved path after "path
    // ". That prefix keeps it apart from any device:inode key. If resolving fails too, the path as
    // given is used.
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return "path " + (error ? path : resolved.string());
}

// One cabinet to check: the cabinet of --config, or one of a site.
struct Target {
    std::string name;  // empty: the cabinet of --config
    Json::Value config;
    // When false, SiteCabinet reports only the entry's problems and workdir problem, and checks
    // neither the configuration nor a signal file.
    bool configRead = true;  // config holds its configuration
    std::string configFile;  // the file it is in; empty: inline in the site file
    std::string workdir;
    std::vector<std::string> problems;  // of its site entry
    // Non-empty: the workdir cannot be used, and no signal file is looked for under it.
    std::string workdirProblem;
};

// A signal file's report, made once per file.
struct SignalFileCheck {
    std::string shown;  // the path as the report names it
    std::string text;
    // The report's error count; zero makes the signal file usable.
    std::size_t errors = 0;
};

// A cabinet's lines, not led, and why it is not usable (none: it is).
struct CabinetCheck {
    std::string lines;
    // A cabinet counts as not usable when this is non-empty; GroupedReasons groups these strings
    // by their exact text.
    std::vector<std::string> reasons;
};

// Plural(1, "error", "errors") gives "1 error"; Plural(0, ...) gives "0 errors".
std::string Plural(std::size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Checks each distinct file once: the configuration files and signal files
// that several cabinets share are reported once, in the order first used.
class Checker {
public:
    // startedIn is a directory descriptor that Checker neither owns nor closes; it must stay open
    // while SignalFile runs.
    explicit Checker(int startedIn) : startedIn_(startedIn) {}

    // The files' reports so far.
    const std::string& Files() const { return files_; }

    // A site's cabinet: its lines refer to the files' reports.
    CabinetCheck SiteCabinet(const Target& target) {
        CabinetCheck check;
        for (const std::string& problem : target.problems)
            check.lines += "error: " + problem + "\n";
        // A configuration that was not read gives that single reason, even when the entry also has
        // problems; only entries whose configuration was read get "site entry refused".
        if (!target.configRead) {
            check.reasons.push_back("configuration not read");
        } else if (!target.problems.empty()) {
            check.reasons.push_back("site entry refused");
        }
        if (!target.workdirProblem.empty()) {
            check.lines += "error: " + target.workdirProblem + "\n";
            check.reasons.push_back("\"workdir\" not a directory");
        }
        // Without a configuration nothing more can be checked; the workdir problem is already in
        // the lines.
        if (!target.configRead) return check;

        std::optional<std::int32_t> mode;
        // A configuration inline in the site file is checked for each cabinet, and its text goes
        // into that cabinet's own lines under the name "device". A configuration in a file is
        // checked once and reported among the files; the cabinet's line only points at that
        // report.
        if (target.configFile.empty()) {
            const ConfigurationCheck configuration =
                CheckConfiguration(target.config, "\"device\"");
            check.lines += configuration.text;
            mode = configuration.mode;
        } else {
            const ConfigurationCheck& configuration = ConfigurationFile(target);
            mode = configuration.mode;
            check.lines += "configuration " + target.configFile + ": " +
                           (mode ? "mode " + std::to_string(*mode) : "\"b_mode\" cannot be read") +
                           " (above)\n";
        }
        // An empty mode, whichever way it was read, makes the cabinet not usable.
        if (!mode) check.reasons.push_back("\"b_mode\" cannot be read");

        const HostSettingCheck host = CheckHostSetting(target.config);
        check.lines += host.lines;
        if (!host.problem.empty()) check.reasons.push_back(host.problem);

        // The signal file is looked for only in mode 1, with a data id from the host setting and a
        // usable workdir. A mode read as another number skips the signal file without adding a
        // reason.
        if (mode == 1 && host.dataId && target.workdirProblem.empty()) {
            const SignalFileCheck& signal = SignalFile(target.workdir, *host.dataId);
            // Reached by another name (a link), it is said so.
            const std::optional<std::string> own = SignalFileUnder(target.workdir, *host.dataId);
            // When two cabinets' workdirs reach one file, the second gets the report made under
            // the first one's path. Its own path then differs from signal.shown, and the line
            // names both.
            const bool otherName = own && *own != signal.shown;
            check.lines +=
                "signal file " +
                (otherName ? *own + " (the same file as " + signal.shown + ")" : signal.shown) +
                ": " +
                (signal.errors == 0 ? std::string("usable")
                                    : "not usable: " + Plural(signal.errors, "error", "errors")) +
                " (above)\n";
            if (signal.errors > 0)
                check.reasons.push_back("signal file " + signal.shown + " not usable");
        }
        return check;
    }

    // The cabinet of --config: its configuration's lines, where it is
    // polled, its signal file's report and its verdict, all in turn.
    CabinetCheck OneCabinet(const Target& target) {
        CabinetCheck check;
        // Each line of the host setting's check is led by the configuration file's name, for
        // example "cabinet.json: ...". The configuration's own text is added unled.
        const std::string lead = target.configFile + ": ";
        const ConfigurationCheck configuration =
            CheckConfiguration(target.config, target.configFile);
        check.lines += configuration.text;
        if (!configuration.mode) check.reasons.push_back("\"b_mode\" cannot be read");
        const HostSettingCheck host = CheckHostSetting(target.config);
        check.lines += Led(host.lines, lead);
        if (!host.problem.empty()) check.reasons.push_back(host.problem);
        if (configuration.mode == 1 && host.dataId) {
            const SignalFileCheck& signal = SignalFile(target.workdir, *host.dataId);
            // The signal file's text goes into the cabinet's own lines. Report for --config does
            // not use Files(), so the text appears there only once.
            check.lines += signal.text;
            if (signal.errors > 0)
                check.reasons.push_back("signal file " + signal.shown + " not usable");
        }
        return check;
    }

private:
    // The map entry is made empty first and filled only when its key is new. The returned
    // reference stays valid, because std::map does not move its elements on later inserts.
    const ConfigurationCheck& ConfigurationFile(const Target& target) {
        const auto [at, fresh] =
            configurationFiles_.emplace(FileKey(target.configFile), ConfigurationCheck{});
        if (fresh) {
            at->second = CheckConfiguration(target.config, target.configFile);
            files_ += at->second.text;
        }
        return at->second;
    }

    // The signal file the device finds under workdir (empty: the current
    // directory), checked in that directory; the current directory is the
    // starting one again afterwards.
    const SignalFileCheck& SignalFile(const std::string& workdir, std::uint32_t dataId) {
        const std::optional<std::string> found = SignalFileUnder(workdir, dataId);
        // When no file is found, the key joins the directory's key and the data id. Cabinets that
        // miss the same file in the same directory then share one report, while another id or
        // another directory gets its own.
        const std::string key = found ? FileKey(*found)
                                      : "none " + FileKey(workdir.empty() ? "." : workdir) + " " +
                                            std::to_string(dataId);
        const auto [at, fresh] = signalFiles_.emplace(key, SignalFileCheck{});
        // Later calls for the same file return the first report unchanged.
        if (!fresh) return at->second;
        // CheckSignalFile is run in workdir, as the comment above says; an empty workdir stays in
        // the current directory.
        if (!workdir.empty() && chdir(workdir.c_str()) != 0)
            throw SetupError("cannot change to " + workdir + ": " + std::strerror(errno));
        const SignalFileReport report = CheckSignalFile(dataId, kDeviceType);
        // Returning through the descriptor rather than a path works however the starting directory
        // is reached. A failure ends the whole check as a setup error.
        if (fchdir(startedIn_) != 0)
            throw SetupError(std::string("cannot change back to the starting directory: ") +
                             std::strerror(errno));
        SignalFileCheck& check = at->second;
        check.text = ReportText(report, workdir);
        check.errors = report.Errors();
        check.shown = ReportFileName(report, workdir);
        // Only the first check of a file adds its text to files_, so files appear in the order
        // they were first reached.
        files_ += check.text;
        return check;
    }

    const int startedIn_;
    // Every file report so far, in order; for a site, Report puts this before the cabinets so that
    // their "(above)" lines point back to it.
    std::string files_;
    std::map<std::string, ConfigurationCheck> configurationFiles_;
    // Keyed by FileKey of the file found, or by the "none" key that SignalFile builds for a file
    // that is missing.
    std::map<std::string, SignalFileCheck> signalFiles_;
};

// Builds one target for --config. Reading the file runs as a named setup step that a stop signal
// can end, and a given workdir is checked with RequireDirectory before anything else is checked.
std::vector<Target> Targets(const CabinetFiles& files, StopSignals* stop) {
    Target target;
    target.config = Setup(stop, "reading --config",
                          [&] { return ReadJsonObject(files.config, "configuration"); });
    if (!files.workdir.empty()) RequireDirectory(files.workdir);
    target.configFile = files.config;
    target.workdir = files.workdir;
    return {target};
}

// Each site entry becomes a target in the site's order. The device JSON, the problems and the
// workdir problem are moved out of entries, which is not used afterwards.
std::vector<Target> Targets(const SiteFile& site, StopSignals* stop) {
    std::vector<SiteEntry> entries =
        Setup(stop, "reading --site", [&] { return ReadSiteEntries(site.site); });
    std::vector<Target> targets;
    for (SiteEntry& entry : entries) {
        Target target;
        target.name = entry.cabinet.name;
        target.config = std::move(entry.cabinet.device);
        target.configRead = entry.configRead;
        target.configFile = entry.cabinet.configPath;
        target.workdir = entry.cabinet.workdir;
        target.problems = std::move(entry.problems);
        target.workdirProblem = std::move(entry.workdirProblem);
        targets.push_back(std::move(target));
    }
    return targets;
}

// "no \"peer\": row-b, row-d; signal file a/ini/5156.ini not usable: row-c",
// each reason once with the cabinets it holds for, at most a few named.
std::string GroupedReasons(const std::vector<Target>& targets,
                           const std::vector<CabinetCheck>& checks) {
    // Reasons are grouped by exact text in the order first met, through a linear search. When
    // seven cabinets share a reason, the first five are named and " and 2 more" follows.
    constexpr std::size_t kNamed = 5;
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (std::size_t i = 0; i < checks.size(); ++i)
        for (const std::string& reason : checks[i].reasons) {
            auto group = groups.begin();
            while (group != groups.end() && group->first != reason) ++group;
            if (group == groups.end()) group = groups.insert(groups.end(), {reason, {}});
            // checks was built from targets in the same order, so index i names the cabinet whose
            // check this is.
            group->second.push_back(targets[i].name);
        }
    std::string text;
    for (const auto& [reason, names] : groups) {
        text += (text.empty() ? "" : "; ") + reason + ": ";
        for (std::size_t n = 0; n < names.size() && n < kNamed; ++n)
            text += (n > 0 ? ", " : "") + names[n];
        if (names.size() > kNamed)
            text += " and " + std::to_string(names.size() - kNamed) + " more";
    }
    return text;
}

std::string Report(const std::variant<CabinetFiles, SiteFile>& command,
                   const std::vector<Target>& targets, int startedIn, bool& usable) {
    Checker checker(startedIn);
    // For --config the result is the lines, then one verdict, such as "cfg.json: not usable: r1;
    // r2".
    if (const auto* files = std::get_if<CabinetFiles>(&command)) {
        const CabinetCheck check = checker.OneCabinet(targets.front());
        usable = check.reasons.empty();
        std::string reasons;
        for (const std::string& reason : check.reasons)
            reasons += (reasons.empty() ? "" : "; ") + reason;
        return check.lines + files->config + ": " + (usable ? "usable" : "not usable: " + reasons) +
               "\n";
    }
    std::vector<CabinetCheck> checks;
    std::string cabinets;
    std::size_t notUsable = 0;
    for (const Target& target : targets) {
        checks.push_back(checker.SiteCabinet(target));
        cabinets += target.name + ":\n" + Led(checks.back().lines, "  ");
        if (!checks.back().reasons.empty()) ++notUsable;
    }
    // The site is usable only when no cabinet has a reason.
    usable = notUsable == 0;
    const std::string site = std::get<SiteFile>(command).site;
    // Example: with 3 targets of which 1 is not usable, the verdict is "site.json: not usable: 1
    // of 3 cabinets is not: " followed by the grouped reasons.
    const std::string verdict =
        usable ? site + ": usable: " + Plural(targets.size(), "cabinet", "cabinets")
               : site + ": not usable: " + std::to_string(notUsable) + " of " +
                     Plural(targets.size(), "cabinet", "cabinets") +
                     (notUsable == 1 ? " is" : " are") + " not: " + GroupedReasons(targets, checks);
    // The file reports come first, so that each cabinet's "(above)" lines refer back to them.
    return checker.Files() + cabinets + verdict + "\n";
}

}  // namespace

int RunCheck(const CheckCommand& command, OutputStream& out, OutputStream& err, StopSignals* stop) {
    return ExitStatusOf(err, [&] {
        // The targets are read before the starting directory is opened. A failure in either step,
        // or in the check, is turned into an exit status by ExitStatusOf.
        const std::vector<Target> targets =
            std::visit([&](const auto& target) { return Targets(target, stop); }, command.target);
        const auto check = [&] {
            // O_DIRECTORY refuses anything but a directory, and O_CLOEXEC keeps the descriptor
            // from child processes; UniqueFd closes it once the report is written.
            const UniqueFd startedIn(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!startedIn.Valid())
                throw SetupError(std::string("cannot open the starting directory: ") +
                                 std::strerror(errno));
            bool usable = true;
            const std::string report = Report(command.target, targets, startedIn.Get(), usable);
            // The report is written whole, only after every cabinet is checked. A write failure
            // gives status 1 with a line on err; otherwise 1 means some cabinet is not usable.
            if (!out.Write(report)) {
                err.WriteLine("vardex-host: cannot write the report to standard output");
                return 1;
            }
            return usable ? 0 : 1;
        };
        // With stop, the check runs inside InCall under the name "--check"; without it, the check
        // runs directly.
        return stop != nullptr ? stop->InCall("--check", check) : check();
    });
}

}  // namespace vardex::host
