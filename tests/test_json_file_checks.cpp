// A site file or a configuration that a lax reading would take without a
// word: a member given twice (the last one would win) or bytes that are not
// UTF-8 (a name that shows as another's, a file saved as GBK). Each is
// refused with one line saying where.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"
#include "tools/host/config/configuration.h"
#include "tools/host/config/site_config.h"

namespace {

using vardex::host::ReadConfiguration;
using vardex::host::ReadSite;
using vardex::testing::TempDir;
using vardex::testing::WriteWholeFile;

const std::string kPeer = R"("peer": {"address": "127.0.0.1", "port": 1502})";

struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // name: contents
    const char* read;  // the file read: "site.json" through ReadSite, else ReadConfiguration
    // The line said, with {site}, {config} for the files' paths.
    std::string said;
};

std::string Filled(std::string text, const TempDir& dir) {
    for (const char* name : {"site", "config"}) {
        const std::string mark = std::string("{") + name + "}";
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
            text.replace(at, mark.size(), dir.File(std::string(name) + ".json"));
    }
    return text;
}

TEST(json_file_checks, a_repeated_member_or_a_byte_not_utf8_is_refused_saying_where) {
    const std::string gbk = "\xbb\xfa\xb7\xbf";  // 机房, saved by a Chinese Windows editor
    const Case cases[] = {
        {"\"cabinets\" twice",
         {{"site.json", "{\"cabinets\": [],\n \"cabinets\": [{\"name\": \"row-a\", \"device\": {" +
                            kPeer + "}}]}"}},
         "site.json",
         "site {site}: line 2, column 2: member \"cabinets\" is given twice in one object: give "
         "it once"},
        {"a cabinet's \"name\" twice",
         {{"site.json", "{\"cabinets\": [{\"name\": \"row-a\", \"device\": {" + kPeer +
                            "},\n  \"name\": \"row-b\"}]}"}},
         "site.json",
         "site {site}: line 2, column 3: member \"name\" is given twice in one object: give it "
         "once"},
        {"deep in a cabinet's device",
         {{"site.json",
           "{\"cabinets\": [{\"name\": \"row-a\", \"device\": {\"peer\": {\"address\": "
           "\"127.0.0.1\",\n \"port\": 1502, \"port\": 1503}}}]}"}},
         "site.json",
         "site {site}: line 2, column 16: member \"port\" is given twice in one object: give it "
         "once"},
        {"a configuration's member twice",
         {{"config.json", "{" + kPeer + ",\n" + kPeer + "}"}},
         "config.json",
         "configuration {config}: line 2, column 1: member \"peer\" is given twice in one "
         "object: give it once"},
        {"a configuration a site names",
         {{"site.json", R"({"cabinets": [{"name": "row-a", "config": "config.json"}]})"},
          {"config.json", "{\"appSetting\": {\"b_mode\": 1, \"b_mode\": 2}, " + kPeer + "}"}},
         "site.json",
         "site {site}: cabinet \"row-a\": configuration {config}: line 1, column 30: member "
         "\"b_mode\" is given twice in one object: give it once"},
        {"a name holding the byte 0xff",
         {{"site.json", "{\"cabinets\": [\n {\"name\": \"x\xff\", \"device\": {" + kPeer + "}}]}"}},
         "site.json",
         "site {site} is not UTF-8: its first byte that is not, 0xff, is on line 2, column 13 "
         "(offset 27 in the file); it looks like a single-byte code page: save it as UTF-8"},
        {"a configuration saved as GBK",
         {{"config.json",
           "{\"appSetting\": {\"b_mode\": 0}, \"room\": \"" + gbk + "\", " + kPeer + "}"}},
         "config.json",
         "configuration {config} is not UTF-8: its first byte that is not, 0xbb, is on line 1, "
         "column 40 (offset 39 in the file); it looks like GBK: save it as UTF-8"},
        {"a configuration a site names, saved as GBK",
         {{"site.json", R"({"cabinets": [{"name": "row-a", "config": "config.json"}]})"},
          {"config.json", "{\"room\": \"" + gbk + "\", " + kPeer + "}"}},
         "site.json",
         "site {site}: cabinet \"row-a\": configuration {config} is not UTF-8: its first byte "
         "that is not, 0xbb, is on line 1, column 11 (offset 10 in the file); it looks like "
         "GBK: save it as UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        for (const auto& [name, contents] : c.files) WriteWholeFile(dir.File(name), contents);
        const std::string path = dir.File(c.read);
        const std::function<void()> read = std::string(c.read) == "site.json"
                                               ? std::function<void()>([&] { ReadSite(path); })
                                               : [&] { ReadConfiguration(path); };
        try {
            read();
            ADD_FAILURE() << "taken without a word";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), Filled(c.said, dir));
        }
    }
}

// What stays taken: the same member in two objects, a byte-order mark, and
// names in any script.
TEST(json_file_checks, members_once_each_in_utf8_are_taken) {
    const TempDir dir;
    WriteWholeFile(dir.File("site.json"),
                   "\xef\xbb\xbf{\"cabinets\": [{\"name\": \"机房 A\", \"device\": {" + kPeer +
                       "}}, {\"name\": \"row-b\", \"device\": {" + kPeer + "}}]}");
    const auto cabinets = ReadSite(dir.File("site.json"));
    ASSERT_EQ(cabinets.size(), 2u);
    EXPECT_EQ(cabinets[0].name, "机房 A");
    EXPECT_EQ(cabinets[1].name, "row-b");
}

}  // namespace
