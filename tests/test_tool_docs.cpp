// The tools' man pages and docs/reference-host.md say what the programs do:
// the man pages carry examples, exit statuses, files and the event format
// beside --help, and every option and event of vardex-host is described.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/whole_file.h"
#include "tools/host/output/event_names.h"

namespace {

using vardex::testing::Finished;
using vardex::testing::ReadWholeFile;
using vardex::testing::RunToEnd;

// The man page as installed, unpacked by the build machine's gzip: not
// through the test support's runner, which runs target programs under the
// emulator in a cross build.
std::string ManPage(const std::string& tool) {
    const std::string command = "gzip -dc '" + std::string(VARDEX_MAN_DIR) + "/" + tool + ".1.gz'";
    struct Close {
        void operator()(FILE* pipe) const { pclose(pipe); }
    };
    const std::unique_ptr<FILE, Close> pipe(popen(command.c_str(), "r"));
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string page;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        page.append(buffer, got);
    return page;
}

// groff escapes '-' in the pages help2man writes.
std::string Unescaped(std::string page) {
    for (auto at = page.find("\\-"); at != std::string::npos; at = page.find("\\-", at))
        page.erase(at, 1);
    return page;
}

TEST(tool_docs, man_pages_carry_examples_exit_statuses_and_files) {
    const struct {
        const char* tool;
        std::vector<std::string> sections;
    } cases[] = {
        {"vardex-host", {"EXAMPLES", "\"EXIT STATUS\"", "FILES", "EVENTS", "\"SEE ALSO\""}},
        {"vardex-sim", {"EXAMPLES", "\"EXIT STATUS\"", "\"SEE ALSO\""}},
        {"vardex-points", {"EXAMPLES", "\"EXIT STATUS\"", "\"SEE ALSO\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        const std::string page = ManPage(c.tool);
        EXPECT_NE(page.find(".SH DESCRIPTION"), std::string::npos) << "made from --help";
        for (const std::string& section : c.sections)
            EXPECT_NE(page.find(".SH " + section), std::string::npos) << section;
    }
}

TEST(tool_docs, every_event_is_described_in_the_man_page_and_the_reference) {
    const std::string page = Unescaped(ManPage("vardex-host"));
    const auto section = page.find(".SH EVENTS");
    ASSERT_NE(section, std::string::npos) << "an EVENTS section";
    const std::string events = page.substr(section);
    const std::string reference = ReadWholeFile(VARDEX_DOCS_DIR "/reference-host.md");
    for (const std::string& name : vardex::host::EventNames()) {
        EXPECT_NE(events.find(name), std::string::npos) << name << " in the man page";
        EXPECT_NE(reference.find("| `" + name + "` |"), std::string::npos)
            << name << " in the events table of docs/reference-host.md";
    }
}

TEST(tool_docs, every_option_of_vardex_host_is_in_the_reference) {
    const Finished help = RunToEnd({VARDEX_HOST_PATH, "--help"});
    ASSERT_EQ(help.status, 0);
    const std::string reference = ReadWholeFile(VARDEX_DOCS_DIR "/reference-host.md");
    // Every "--name" of the help text (no std::regex: GCC 12 warns inside
    // it under AddressSanitizer, and the scan is simple).
    std::set<std::string> options;
    const std::string& text = help.output;
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    for (auto at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        auto end = at + 2;
        if (end >= text.size() || !lower(text[end])) continue;
        while (end < text.size() && (lower(text[end]) || text[end] == '-')) ++end;
        options.insert(text.substr(at, end - at));
        at = end - 2;
    }
    EXPECT_GT(options.size(), 20u);
    for (const std::string& name : options)
        EXPECT_NE(reference.find("`" + name), std::string::npos)
            << name << " in docs/reference-host.md";
}

}  // namespace
