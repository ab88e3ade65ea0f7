// The alarm-name -> signal-id map on its own: byte-wise order, names it
// shares and names it owns, later assignments winning, lookups that never
// insert.
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "record_device/alarm_signal_id_map.h"
#include "record_device/shared_names.h"

namespace {

using vardex::AlarmSignalIdMap;
using vardex::SharedNames;
using Assignments = std::vector<AlarmSignalIdMap::Assignment>;
using Expected = std::map<std::string, std::string>;  // std::string orders by bytes too

// Names the map may point at, as the alarm table's are for a device.
struct Shared {
    // The strings vector is declared before names, so it is built first and the lambda below can
    // take its elements' addresses. Those addresses stay valid only as long as the vector is not
    // resized, and nothing here resizes it.
    std::vector<std::string> strings{"空调#1 告警_高压告警", "列头柜#空调 第一主路U1上限", "B",
                                     "a"};
    // This lambda is called at once. It builds the pointer list that SharedNames is constructed
    // from, one pointer per element of strings, in the same order.
    SharedNames names{[this] {
        std::vector<const std::string*> pointers;
        for (const std::string& s : strings) pointers.push_back(&s);
        return pointers;
    }()};
};

// Collects the keys in iteration order, so comparing the result against a vector checks order as
// well as content. For example, the space (0x20) in the shared U1 name sorts it before the unknown
// name, whose next byte is a UTF-8 lead byte above 0x80.
std::vector<std::string> Names(const AlarmSignalIdMap& map) {
    std::vector<std::string> names;
    for (const auto& [name, id] : map) names.push_back(name);
    return names;
}

TEST(alarm_signal_id_map, stores_as_one_assignment_after_another) {
    // In the byte-order case, "" sorts first, then "B" (0x42), then "a" (0x61) and "aa". The UTF-8
    // name comes last because its lead byte is at or above 0xE0.
    const struct {
        const char* what;
        Expected before;
        Assignments assignments;
        Expected after;
    } cases[] = {
        {"empty", {}, {}, {}},
        {"byte order: upper case, lower case, then UTF-8",
         {},
         {{"空调#1 告警_高压告警", "3"}, {"a", "2"}, {"B", "1"}, {"aa", "4"}, {"", "0"}},
         {{"", "0"}, {"B", "1"}, {"a", "2"}, {"aa", "4"}, {"空调#1 告警_高压告警", "3"}}},
        {"a later assignment of a name wins",
         {},
         {{"x", "1"}, {"y", "2"}, {"x", "3"}, {"x", "4"}, {"y", "5"}},
         {{"x", "4"}, {"y", "5"}}},
        {"present names take the new id, absent ones stay",
         {{"a", "old"}, {"m", "kept"}, {"z", "old"}},
         {{"z", "new"}, {"b", "added"}, {"a", "new"}},
         {{"a", "new"}, {"b", "added"}, {"m", "kept"}, {"z", "new"}}},
        {"empty ids are entries like any other",
         {{"a", "1"}},
         {{"a", ""}, {"b", ""}},
         {{"a", ""}, {"b", ""}}},
    };
    const Shared shared;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs twice, once with no shared names and once with them. Contents, size and
        // emptiness must therefore not depend on whether a name is shared.
        for (const SharedNames* names : {static_cast<const SharedNames*>(nullptr), &shared.names}) {
            AlarmSignalIdMap map(c.before);
            map.StoreAll(c.assignments, names);
            EXPECT_EQ(map, c.after);
            EXPECT_EQ(map.size(), c.after.size());
            EXPECT_EQ(map.empty(), c.after.empty());
        }
    }
}

TEST(alarm_signal_id_map, points_at_shared_names_and_owns_the_others) {
    const Shared shared;
    AlarmSignalIdMap map;
    const std::string unknown = "列头柜#空调第一主路U1上限";  // no space: not a shared name
    map.StoreAll({{shared.strings[1], "1"}, {unknown, "2"}, {"a", "3"}}, &shared.names);

    // The key's address is the shared string's own address, so for a shared name the map refers to
    // the string instead of copying it.
    EXPECT_EQ(&map.find(shared.strings[1])->first, &shared.strings[1]);
    // A string literal "a" still resolves to the shared strings[3], because matching is by
    // content.
    EXPECT_EQ(&map.find("a")->first, &shared.strings[3]);
    // The unknown name is compared by content only, because the map holds its own copy.
    EXPECT_EQ(map.find(unknown)->first, unknown);
    EXPECT_EQ(map.at(unknown), "2");

    // A copy keeps its names when the original is gone.
    auto original = std::make_unique<AlarmSignalIdMap>(map);
    // The copy is taken from a heap original that is destroyed next. The reads that follow then
    // show that owned names live in the copy itself.
    const AlarmSignalIdMap copy = *original;
    original.reset();
    EXPECT_EQ(copy, map);
    EXPECT_EQ(copy.at(unknown), "2");
    EXPECT_EQ(Names(copy), (std::vector<std::string>{"a", shared.strings[1], unknown}));
}

TEST(alarm_signal_id_map, lookups_never_insert) {
    const AlarmSignalIdMap map{{"a", "1"}, {"c", "3"}};
    const struct {
        const char* name;
        bool present;
    } cases[] = {{"a", true}, {"c", true}, {"b", false}, {"", false}, {"A", false}, {"cc", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // count, find and at are all called on a const map. The final comparison confirms that
        // none of them added an entry.
        EXPECT_EQ(map.count(c.name), c.present ? 1u : 0u);
        EXPECT_EQ(map.find(c.name) != map.end(), c.present);
        if (!c.present) {
            EXPECT_THROW(map.at(c.name), std::out_of_range);
        }
    }
    EXPECT_EQ(map, (Expected{{"a", "1"}, {"c", "3"}}));
}

TEST(alarm_signal_id_map, subscript_inserts_in_order_or_reaches_the_id) {
    AlarmSignalIdMap map{{"b", "2"}};
    map["c"] = "3";
    map["a"] = "1";
    map["b"] = "two";
    // operator[] on an absent key inserts it with an empty id, in sorted position.
    EXPECT_EQ(map[""], "");
    EXPECT_EQ(map, (Expected{{"", ""}, {"a", "1"}, {"b", "two"}, {"c", "3"}}));
    EXPECT_NE(map, (Expected{{"a", "1"}, {"b", "two"}, {"c", "3"}}));
    // This map differs only in the id of "" ("x" instead of ""), so equality compares ids as well
    // as names.
    EXPECT_NE(map, (AlarmSignalIdMap{{"", "x"}, {"a", "1"}, {"b", "two"}, {"c", "3"}}));
}

}  // namespace
