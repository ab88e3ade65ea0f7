// A site file or a configuration that a lax reading would take without a
// word: a member given twice (the last one would win) or bytes that are not
// UTF-8 (a name that shows as another's, a file saved as GBK). Each is
// refused with one line saying where; a value the host needs, refused, is
// shown, with the closest name of a misspelt member.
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

// Reads the case's file, which must be refused with the line it says.
void ExpectRefused(const Case& c) {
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
    for (const Case& c : cases) ExpectRefused(c);
}

// What the host needs, misspelt or given as the wrong kind of value: the
// line shows the value given and the closest name the host reads.
TEST(json_file_checks, a_value_refused_is_shown_and_a_misspelt_member_named) {
    const Case cases[] = {
        {"\"adress\"",
         {{"config.json", R"({"peer": {"adress": "127.0.0.1", "port": 1502}})"}},
         "config.json",
         "configuration {config}: \"peer\".\"address\" must be a dotted IPv4 address such as "
         "192.0.2.10, got nothing; \"peer\" has \"adress\": did you mean \"address\"?"},
        {"a port in quotes",
         {{"config.json", R"({"peer": {"address": "127.0.0.1", "port": "1502"}})"}},
         "config.json",
         "configuration {config}: \"peer\".\"port\" must be a whole number from 1 to 65535, got "
         "the string \"1502\""},
        {"a configuration a site names, its port in quotes",
         {{"site.json", R"({"cabinets": [{"name": "row-a", "config": "config.json"}]})"},
          {"config.json", R"({"peer": {"address": "127.0.0.1", "port": "1502"}})"}},
         "site.json",
         "site {site}: cabinet \"row-a\": configuration {config}: \"peer\".\"port\" must be a "
         "whole number from 1 to 65535, got the string \"1502\""},
        {"\"pear\" in a site",
         {{"site.json",
           R"({"cabinets": [{"name": "row-a", "device": {"pear": {"address": "127.0.0.1"}}}]})"}},
         "site.json",
         "site {site}: cabinet \"row-a\": its configuration names no \"peer\"; the configuration "
         "has \"pear\": did you mean \"peer\"?"},
        {"\"cabinet\"",
         {{"site.json", R"({"cabinet": []})"}},
         "site.json",
         "site {site}: unknown member \"cabinet\" (a site holds \"cabinets\"); did you mean "
         "\"cabinets\"?"},
        {"\"wrkdir\"",
         {{"site.json", "{\"cabinets\": [{\"name\": \"row-a\", \"device\": {" + kPeer +
                            "}, \"wrkdir\": \".\"}]}"}},
         "site.json",
         "site {site}: cabinet \"row-a\": unknown member \"wrkdir\" (a cabinet has \"name\", "
         "\"device\" or \"config\", \"workdir\"); did you mean \"workdir\"?"},
    };
    for (const Case& c : cases) ExpectRefused(c);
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
