// The member cursor against Json::Value's own inserting lookup: the same
// members given, the same object left, whatever the object holds.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "record_device/member_cursor.h"
#include "tests/support/json_text.h"

namespace {

struct Case {
    const char* what;
    const char* values;  // JSON text; "null" for a null value
    std::vector<std::string> names;  // ascending, as a std::map's keys
};

const Case kCases[] = {
    {"null value: every name inserted", "null", {"a", "b", "c"}},
    {"empty object", "{}", {"a", "b"}},
    {"every name present", R"({"a": 1, "b": "x", "c": null})", {"a", "b", "c"}},
    {"members before, between and after the names",
     R"({"0": 1, "a": 2, "aa": 3, "c": 4, "z": 5})",
     {"a", "b", "c"}},
    {"names missing at the front, in the middle and at the end",
     R"({"b": 1, "d": 2})",
     {"a", "b", "c", "d", "e"}},
    {"a name the prefix of the next", R"({"AB": 1})", {"A", "AB", "ABC", "B"}},
    {"bytes above 0x7f order after ASCII", R"({"空调": 1, "z": 2})", {"a", "z", "列头柜", "空调"}},
    {"no names", R"({"a": 1})", {}},
};

// What operator[] alone gives and leaves.
std::vector<Json::Value> Expected(Json::Value& object, const std::vector<std::string>& names) {
    std::vector<Json::Value> members;
    for (const std::string& name : names) members.push_back(object[name]);
    return members;
}

TEST(member_cursor, gives_and_leaves_what_the_inserting_lookup_does) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Json::Value expected = vardex::testing::ParseJson(c.values);
        const std::vector<Json::Value> expectedMembers = Expected(expected, c.names);

        Json::Value object = vardex::testing::ParseJson(c.values);
        vardex::MemberCursor cursor(object);
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            Json::Value& member = cursor[c.names[i]];
            EXPECT_EQ(member, expectedMembers[i]) << c.names[i];
            EXPECT_EQ(&member, &object[c.names[i]]) << c.names[i] << ": not the object's member";
        }
        EXPECT_EQ(object, expected);
    }
}

// After Stop the object may be replaced whole: the next names are looked up
// afresh (a cursor still stepping would read freed members, which the
// sanitizer build reports).
TEST(member_cursor, after_stop_every_name_is_looked_up_afresh) {
    Json::Value object = vardex::testing::ParseJson(R"({"a": 1, "c": 3})");
    vardex::MemberCursor cursor(object);
    EXPECT_EQ(cursor["a"], 1);
    cursor.Stop();
    object = vardex::testing::ParseJson(R"({"b": 20, "c": 30})");
    EXPECT_EQ(cursor["b"], 20);
    EXPECT_EQ(cursor["c"], 30);
    EXPECT_EQ(&cursor["c"], &object["c"]);
}

// No name asked: a null value stays null, as operator[] would leave it.
TEST(member_cursor, leaves_a_null_value_null_when_no_name_is_asked) {
    Json::Value object;
    { const vardex::MemberCursor cursor(object); }
    EXPECT_TRUE(object.isNull());
}

// A value that is neither null nor an object fails as operator[] does.
TEST(member_cursor, fails_on_an_array_as_the_inserting_lookup_does) {
    Json::Value object = vardex::testing::ParseJson("[1, 2]");
    vardex::MemberCursor cursor(object);
    EXPECT_THROW(cursor["a"], Json::LogicError);
    EXPECT_EQ(object, vardex::testing::ParseJson("[1, 2]"));
}

}  // namespace
