// Settings loading: the data-id header, the operating mode, the signal file
// of mode 1, the signal maps of mode 3 and the threshold maps of mode 5, with
// their log lines and errors. Every case runs in a working directory of its
// own, since the signal file is searched relative to it.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <gtest/gtest.h>
#include <json/json.h>

#include "record_device/record_bytes.h"
#include "tests/support/cout_capture.h"
#include "tests/support/device_lines.h"
#include "tests/support/device_probe.h"
#include "tests/support/json_text.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_dir.h"
#include "tests/support/throws_with_text.h"
#include "tests/support/whole_file.h"

namespace {

using vardex::testing::TempWorkDir;

using vardex::testing::CoutCapture;

namespace fs = std::filesystem;
using vardex::testing::DeviceProbe;
using vardex::testing::RecordingHost;

using vardex::testing::ParseJson;
using vardex::testing::ReadWholeFile;
using vardex::testing::ThrowsWithText;
using vardex::testing::WriteWholeFile;

// Reads a JSON file through the same parser the inline configurations use.
Json::Value ReadJsonFile(const fs::path& path) { return ParseJson(ReadWholeFile(path.string())); }

// Directory of the example files, taken from the VARDEX_EXAMPLES_DIR macro.
const fs::path kExamples = VARDEX_EXAMPLES_DIR;

// A device attached to a recording host, in a fresh working directory.
struct Rig {
    // Init gets device number 1 and the host's configuration, whose dataId the header tests read;
    // the observer is cleared afterwards so the call counts the tests check cover only what
    // follows construction.
    explicit Rig(const Json::Value& initConfig = Json::Value(Json::objectValue)) {
        device.Init(host.controller, 1, initConfig);
        host.observer->Clear();
    }

    // Calls InitSetting with stdout captured into log, whether it returns
    // or throws; every line names the device as Init did (no peer in these
    // configurations), and log holds what each says after that.
    int LoadValue(const Json::Value& config) {
        // Capture lasts only for this call, so log never holds Init's lines or an earlier load's.
        CoutCapture out;
        try {
            const int result = device.InitSetting(config);
            log = vardex::testing::WithoutPrefix(out.Text(), kPrefix);
            return result;
        } catch (...) {
            // The log is kept on the throwing path too, so a test can check what was written
            // before the error; the bare rethrow keeps the exception's own type for EXPECT_THROW
            // and ThrowsWithText.
            log = vardex::testing::WithoutPrefix(out.Text(), kPrefix);
            throw;
        }
    }

    // Matches the device number 1 given to Init above; WithoutPrefix strips it from each captured
    // line.
    const std::string kPrefix = "device 1 (no peer): ";
    int Load(const std::string& json) { return LoadValue(ParseJson(json)); }

    // InitSetting calls that reached the host base since construction; 0 after a load shows the
    // load stopped before handing its configuration on.
    std::size_t HostInitSettingCalls() const {
        return host.observer->CallsOf<vardex::testing::InitSetting>().size();
    }

    // Declared before host and device, so the fresh working directory exists before they are
    // built, and they are destroyed before it is left.
    TempWorkDir dir;
    RecordingHost host;
    DeviceProbe device;
    // What the latest LoadValue wrote, prefix removed; each load replaces it.
    std::string log;
};

using AiMap = std::map<std::string, std::pair<std::string, std::string>>;
using IdMap = std::map<std::string, std::string>;

// A file with an [AI] section followed by an [ALARM] section; each argument must end in a newline,
// since the sections are joined as they are.
std::string Ini(const std::string& ai, const std::string& alarm) {
    return "[AI]\n" + ai + "[ALARM]\n" + alarm;
}

// ---------------------------------------------------------------- header

TEST(settings_loading, stamps_the_hosts_data_id_into_the_record_header) {
    // With no dataId the header holds 5156, and the largest 32-bit value is stored unchanged; in
    // every case the first four bytes are little-endian and all other record bytes stay zero.
    const struct {
        const char* initConfig;
        std::uint32_t dataId;
    } cases[] = {
        {"{}", 5156},
        {R"({"dataId": 7001})", 7001},
        {R"({"dataId": 4294967295})", 4294967295u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.initConfig);
        Rig rig(ParseJson(c.initConfig));
        // Mode 2 has no loader, so the log is just the mode line.
        rig.Load(R"({"appSetting": {"b_mode": 2}})");
        const vardex306m_3_Data_t record = rig.device.RecordForTests();
        EXPECT_EQ(vardex::LoadLE32(vardex::RecordBytes(record)), c.dataId);
        EXPECT_EQ(rig.log, "InitSetting " + std::to_string(c.dataId) + " b_mode_:2\n");
        // ASSERT stops at the first non-zero byte instead of reporting every byte after it.
        for (std::size_t i = 4; i < sizeof record; ++i)
            ASSERT_EQ(vardex::RecordBytes(record)[i], 0) << "byte " << i;
    }
}

// ------------------------------------------------------------------ mode

TEST(settings_loading, b_mode_is_read_as_atoi_reads_its_text) {
    // The mode a device holds before any load; rows without a usable b_mode must leave it.
    constexpr int kUnchanged = 1;
    // Rows with no object appSetting, no b_mode or a null one change nothing and log no mode line.
    // Every other scalar is read as atoi reads its text, so true, "three" and "" give 0, 3.9 gives
    // 3 and overflowing text clamps to the 32-bit limits.
    const struct {
        const char* config;
        std::int32_t mode;
        bool logged;
    } cases[] = {
        {"{}", kUnchanged, false},
        {R"({"appSetting": 3})", kUnchanged, false},
        {R"({"appSetting": "b_mode"})", kUnchanged, false},
        {R"({"appSetting": {}})", kUnchanged, false},
        {R"({"appSetting": {"b_mode": null}})", kUnchanged, false},
        {R"({"appSetting": {"b_mode": 3}})", 3, true},
        {R"({"appSetting": {"b_mode": "3"}})", 3, true},
        {R"({"appSetting": {"b_mode": " 3 apples"}})", 3, true},
        {R"({"appSetting": {"b_mode": 3.9}})", 3, true},
        {R"({"appSetting": {"b_mode": "-7"}})", -7, true},
        {R"({"appSetting": {"b_mode": "three"}})", 0, true},
        {R"({"appSetting": {"b_mode": ""}})", 0, true},
        {R"({"appSetting": {"b_mode": true}})", 0, true},
        {R"({"appSetting": {"b_mode": false}})", 0, true},
        {R"({"appSetting": {"b_mode": 99999999999}})", std::numeric_limits<std::int32_t>::max(),
         true},
        {R"({"appSetting": {"b_mode": "-99999999999"}})", std::numeric_limits<std::int32_t>::min(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        Rig rig;
        // The load returns the host base's result, 1 from the recording host unless a test sets
        // another.
        EXPECT_EQ(rig.Load(c.config), 1);
        EXPECT_EQ(rig.device.Settings().b_mode_, c.mode);
        const std::string line = "InitSetting 5156 b_mode_:" + std::to_string(c.mode) + "\n";
        if (c.logged) {
            // rfind at position 0 only matches at the start, so the mode line must be the first
            // line logged.
            EXPECT_EQ(rig.log.rfind(line, 0), 0u) << rig.log;
        } else {
            // With no mode given there is no mode line at all.
            EXPECT_EQ(rig.log.find("InitSetting"), std::string::npos) << rig.log;
            // Mode 1 stays, so the signal file is searched.
            EXPECT_NE(rig.log.find("parse ini/yaml filename:"), std::string::npos) << rig.log;
        }
        // Exactly one host base call, whether or not the mode changed.
        EXPECT_EQ(rig.HostInitSettingCalls(), 1u);
    }
}

// Modes 0, 2, 4, -1 and 6 run no loader: the signal file on disk, the mode 5 and mode 3 entries
// set beforehand and the thresholdSetting given all leave the maps as they were, and the host
// base's result is passed back.
TEST(settings_loading, modes_without_a_loader_only_reach_the_host_base) {
    for (const char* mode : {"0", "2", "4", "-1", "6"}) {
        SCOPED_TRACE(mode);
        Rig rig;
        WriteWholeFile("ini/5156.ini", Ini("n = 123456789,N\n", "a = 1\n"));
        rig.device.EditSettingsForTests([&](RecordDeviceSettings& s) {
            s.upThresholdMap_["kept"] = ThresholdEntry("x001", 1.0f, 0.5f, true, 2);
            s.signalIdMap_["kept"] = "a;b;c;";
        });
        // 7 rather than the usual 1, so the returned value can only be the host base's.
        rig.host.observer->initSettingResult = 7;
        const Json::Value config = ParseJson(std::string(R"({"appSetting": {"b_mode": )") + mode +
                                             R"(}, "thresholdSetting": {"e": {"ID": 1}}})");

        EXPECT_EQ(rig.LoadValue(config), 7) << "the host base's result is returned";
        EXPECT_EQ(rig.log, std::string("InitSetting 5156 b_mode_:") + mode + "\n");
        EXPECT_TRUE(rig.device.Settings().aiSignalMap_.empty());
        EXPECT_TRUE(rig.device.Settings().alarmSignalIdMap_.empty());
        EXPECT_EQ(rig.device.Settings().upThresholdMap_.size(), 1u);
        EXPECT_EQ(rig.device.Settings().signalIdMap_, (IdMap{{"kept", "a;b;c;"}}));
        // The host base receives the configuration exactly as given.
        EXPECT_EQ(rig.host.observer->CallsOf<vardex::testing::InitSetting>(),
                  std::vector<vardex::testing::InitSetting>{{config}});
    }
}

// The second load has no appSetting, so mode 5 stays and its loader runs again on an empty
// thresholdSetting, clearing the entry the first load stored; the host base is reached on both
// loads.
TEST(settings_loading, an_earlier_mode_stays_when_the_configuration_has_none) {
    Rig rig;
    rig.Load(R"({"appSetting": {"b_mode": 5},
                 "thresholdSetting": {"e": {"ID": "A", "SignalName": "s",
                     "UpValue": 1, "UpReconverValue": 0, "UpAlarmLevel": 1}}})");
    ASSERT_EQ(rig.device.Settings().upThresholdMap_.size(), 1u);

    rig.Load(R"({"thresholdSetting": {}})");
    EXPECT_EQ(rig.device.Settings().b_mode_, 5);
    EXPECT_EQ(rig.log, "") << "no mode line, and mode 5 logs nothing";
    EXPECT_TRUE(rig.device.Settings().upThresholdMap_.empty())
        << "mode 5 ran again and emptied its maps";
    EXPECT_EQ(rig.HostInitSettingCalls(), 2u);
}

// An object or array b_mode makes the JSON library throw Json::LogicError: the mode stays 1,
// nothing is logged, not even the mode line, and the host base is not reached.
TEST(settings_loading, b_mode_of_the_wrong_json_type_is_the_json_librarys_error) {
    for (const char* config :
         {R"({"appSetting": {"b_mode": {}}})", R"({"appSetting": {"b_mode": [5]}})"}) {
        SCOPED_TRACE(config);
        Rig rig;
        EXPECT_THROW(rig.Load(config), Json::LogicError);
        EXPECT_EQ(rig.device.Settings().b_mode_, 1);
        EXPECT_EQ(vardex::LoadLE32(vardex::RecordBytes(rig.device.RecordForTests())), 5156u)
            << "the header came first";
        EXPECT_EQ(rig.log, "");
        EXPECT_EQ(rig.HostInitSettingCalls(), 0u);
    }
}

// ------------------------------------------------------- mode 1: search

TEST(settings_loading, the_signal_file_search_takes_the_first_path_that_exists) {
    // The search order. Every case creates the files from position k on, so
    // each path must win over all that follow it.
    const std::vector<std::string> order = {
        "./ini/5156.yaml",
        "./ini/5156.ini",
        "./ini/vardex306m_3.yaml",
        "./ini/vardex306m_3.ini",
        "./ini/telvora/5156.yaml",
        "./ini/telvora/5156.ini",
        "./ini/telvora/vardex306m_3.yaml",
        "./ini/telvora/vardex306m_3.ini",
    };
    for (std::size_t k = 0; k < order.size(); ++k) {
        SCOPED_TRACE(order[k]);
        Rig rig;
        for (std::size_t i = k; i < order.size(); ++i)
            WriteWholeFile(order[i], Ini("from = 123456789," + order[i] + "\n", "a = 1\n"));
        rig.device.EditSettingsForTests([&](RecordDeviceSettings& s) {
            // An entry held from before shows that a load adds to the map instead of replacing it;
            // it is dumped after "from", in key order.
            s.aiSignalMap_["old"] = {"987654321", "kept"};
        });

        rig.Load("{}");
        // A .yaml path is still picked and logged, but the test expects nothing read from it: no
        // alarm lines and no "from" entry, only the AI header and the entry already held.
        const bool yaml = order[k].size() > 5 && order[k].substr(order[k].size() - 5) == ".yaml";
        std::string expected = "parse ini/yaml filename:" + order[k] + "\n";
        if (!yaml) expected += "alarmSignalIdMap_ a : 1\n";
        expected += "AI 5156\n";
        if (!yaml) expected += "first:from second:123456789 name:" + order[k] + "\n";
        expected += "first:old second:987654321 name:kept\n";
        EXPECT_EQ(rig.log, expected);
        EXPECT_EQ(rig.device.Settings().aiSignalMap_.count("from"), yaml ? 0u : 1u);
        EXPECT_EQ(rig.HostInitSettingCalls(), 1u);
    }
}

// The dataId 7001 from the host's Init configuration picks ini/7001.ini; the 5156 file beside it
// is ignored.
TEST(settings_loading, the_signal_file_is_named_by_the_hosts_data_id_and_device_type) {
    Rig rig(ParseJson(R"({"dataId": 7001})"));
    WriteWholeFile("ini/5156.ini", Ini("n = 123456789,from 5156\n", "a = 1\n"));
    WriteWholeFile("ini/7001.ini", Ini("n = 123456789,from 7001\n", "a = 1\n"));
    rig.Load("{}");
    EXPECT_EQ(rig.device.Settings().aiSignalMap_.at("n").second, "from 7001");
    // The search line must come first, naming the path found.
    EXPECT_EQ(rig.log.rfind("parse ini/yaml filename:./ini/7001.ini\n", 0), 0u) << rig.log;
}

// A file at the top of the working directory or under another subdirectory is not found: the
// not-found line names data id and model, the search line ends empty, the maps stay as they were
// and the host base is still reached with result 1.
TEST(settings_loading, no_signal_file_logs_it_and_still_reaches_the_host_base) {
    Rig rig;
    WriteWholeFile("5156.ini", Ini("n = 123456789,N\n", "a = 1\n"));  // not under ./ini/
    WriteWholeFile("ini/other/5156.ini", Ini("n = 123456789,N\n", "a = 1\n"));
    rig.device.EditSettingsForTests([&](RecordDeviceSettings& s) {
        s.aiSignalMap_["old"] = {"987654321", "kept"};
    });

    EXPECT_EQ(rig.Load(R"({"appSetting": {"b_mode": 1}})"), 1);
    EXPECT_EQ(rig.log,
              "InitSetting 5156 b_mode_:1\n"
              "data_id:5156 model:vardex306m_3 b ini not found\n"
              "parse ini/yaml filename:\n");
    EXPECT_EQ(rig.device.Settings().aiSignalMap_, (AiMap{{"old", {"987654321", "kept"}}}));
    EXPECT_EQ(rig.HostInitSettingCalls(), 1u);
}

// ------------------------------------------------------ mode 1: content

TEST(settings_loading, the_example_signal_file_loads_with_its_log_lines) {
    Rig rig;
    // The example is copied in because the search only looks under ./ini.
    fs::create_directories("ini");
    fs::copy_file(kExamples / "ini" / "5156.ini", "ini/5156.ini");
    const Json::Value config = ReadJsonFile(kExamples / "device-mode1.json");

    EXPECT_EQ(rig.LoadValue(config), 1);
    // Alarm lines are written as the alarm entries are stored, then the AI header with the data
    // id, then one dump line per AI entry.
    EXPECT_EQ(rig.log,
              "InitSetting 5156 b_mode_:1\n"
              "parse ini/yaml filename:./ini/5156.ini\n"
              "alarmSignalIdMap_ 列头柜#空调 第一主路U1上限 : 5156030010001\n"
              "alarmSignalIdMap_ 列头柜#空调 第一主路U1下限 : 5156030010002\n"
              "alarmSignalIdMap_ 列头柜#空调 第二主路主开关跳闸 : 5156030020018\n"
              "alarmSignalIdMap_ 列头柜#空调 1QF1开关分闸告警 : 5156030030001\n"
              "alarmSignalIdMap_ 空调#1 告警_高压告警 : 5156040010001\n"
              "alarmSignalIdMap_ 空调#3 告警_风机12故障 : 5156040040083\n"
              "AI 5156\n"
              "first:ac1ReturnTemp second:5156020010001 name:空调#1 回风温度\n"
              "first:cabinetMain1I1 second:5156010020001 name:列头柜 第一主路I1电流\n"
              "first:cabinetMain1U1 second:5156010010001 name:列头柜 第一主路U1电压\n");
    EXPECT_EQ(rig.device.Settings().alarmSignalIdMap_.size(), 6u);
    EXPECT_EQ(rig.device.Settings().alarmSignalIdMap_.at("空调#1 告警_高压告警"), "5156040010001");
    for (const auto& [name, signal] : rig.device.Settings().aiSignalMap_)
        EXPECT_GE(signal.first.size(), 9u)
            << name << ": round completion rewrites the 9th character";
    // Loading the signal file leaves the header's data id as Init stamped it.
    EXPECT_EQ(vardex::LoadLE32(vardex::RecordBytes(rig.device.RecordForTests())), 5156u);
    EXPECT_EQ(rig.host.observer->CallsOf<vardex::testing::InitSetting>(),
              std::vector<vardex::testing::InitSetting>{{config}});
}

// The INI reader trims blanks around the key and around the whole value; the split at the first
// comma then keeps the blanks beside the comma, so "123456789 , Name " gives id "123456789 " and
// name " Name". With no comma the whole value is both id and name; alarm ids drop everything from
// the first comma on.
TEST(settings_loading, values_split_at_the_first_comma_and_keep_their_blanks) {
    const struct {
        const char* line;
        const char* key;
        const char* id;
        const char* name;
    } ai[] = {
        {"plain = 123456789,Name", "plain", "123456789", "Name"},
        {"two_commas = 123456789,Name,more", "two_commas", "123456789", "Name,more"},
        {"no_comma = 123456789", "no_comma", "123456789", "123456789"},
        {"blanks = 123456789 , Name ", "blanks", "123456789 ", " Name"},
        {"empty_name = 123456789,", "empty_name", "123456789", ""},
        {"empty_id = ,Name", "empty_id", "", "Name"},
        {"equals = 123456789=x,a=b", "equals", "123456789=x", "a=b"},
        {"  spaced key\t=\t123456789,N", "spaced key", "123456789", "N"},
        {"hash#inside = 123456789,N", "hash#inside", "123456789", "N"},
    };
    const struct {
        const char* line;
        const char* key;
        const char* id;
    } alarm[] = {
        {"空调#1 告警_高压告警 = 5156040010001,note", "空调#1 告警_高压告警", "5156040010001"},
        {"列头柜#空调 第一主路U1上限 = 5156030010001", "列头柜#空调 第一主路U1上限",
         "5156030010001"},
        {"two = id2,a,b", "two", "id2"},
        {"blank = id3 ,note", "blank", "id3 "},
        {"empty =", "empty", ""},
        {"leading = ,note", "leading", ""},
    };
    // Lines starting with ; or # are comments before and between sections, while a # inside a key
    // is kept as part of it.
    std::string file = "; comment = not an entry\n# also = not an entry\n\n[AI]\n";
    for (const auto& c : ai) file += std::string(c.line) + "\n";
    file += "  ; indented = comment\n\n[ALARM]\n";
    for (const auto& c : alarm) file += std::string(c.line) + "\n";

    Rig rig;
    WriteWholeFile("ini/5156.ini", file);
    rig.Load("{}");

    for (const auto& c : ai) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(rig.device.Settings().aiSignalMap_.count(c.key), 1u);
        EXPECT_EQ(rig.device.Settings().aiSignalMap_.at(c.key),
                  std::make_pair(std::string(c.id), std::string(c.name)));
    }
    // Size checks show that comment and blank lines added no entries.
    EXPECT_EQ(rig.device.Settings().aiSignalMap_.size(), std::size(ai));
    for (const auto& c : alarm) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(rig.device.Settings().alarmSignalIdMap_.count(c.key), 1u);
        EXPECT_EQ(rig.device.Settings().alarmSignalIdMap_.at(c.key), c.id);
        EXPECT_NE(rig.log.find(std::string("alarmSignalIdMap_ ") + c.key + " : " + c.id + "\n"),
                  std::string::npos);
    }
    EXPECT_EQ(rig.device.Settings().alarmSignalIdMap_.size(), std::size(alarm));
    // A name of the alarm table is the process's string, not a copy; any
    // other name is the map's own.
    const RecordDeviceSettings settings = rig.device.Settings();
    for (const auto& c : alarm) {
        SCOPED_TRACE(c.line);
        // Find gives the table's own string for a name it holds and null otherwise, so names in
        // the table are compared by address and all others by text.
        const std::string* const tableName = vardex::AlarmTableNames().Find(c.key);
        const std::string& key = settings.alarmSignalIdMap_.find(c.key)->first;
        if (tableName != nullptr) {
            EXPECT_EQ(&key, tableName);
        } else {
            EXPECT_EQ(key, c.key);
        }
    }
    // The dump writes the id with its kept trailing blank before " name:", hence two blanks, and
    // then the name with its leading one.
    EXPECT_NE(rig.log.find("first:blanks second:123456789  name: Name\n"), std::string::npos)
        << rig.log;
}

// Only [AI] and [ALARM] are read, and by exact case: keys outside any section and the [OTHER],
// [ai] and [LAST] sections add nothing.
TEST(settings_loading, other_sections_and_entries_outside_sections_are_ignored) {
    Rig rig;
    WriteWholeFile("ini/5156.ini",
                   "top = 1\n[OTHER]\nq = 2\n[AI]\nn = 123456789,N\n[ai]\nlower = 3\n"
                   "[ALARM]\na = 1\n[LAST]\nz = 9\n");
    rig.Load("{}");
    EXPECT_EQ(rig.device.Settings().aiSignalMap_, (AiMap{{"n", {"123456789", "N"}}}));
    EXPECT_EQ(rig.device.Settings().alarmSignalIdMap_, (IdMap{{"a", "1"}}));
}

// A second load merges into the maps: a and x stay, b and y take the new values, c and z are
// added. The log holds only the second load, with alarm lines for the new file alone but an AI
// dump of the whole merged map, and no mode line since none is given.
TEST(settings_loading, a_second_call_adds_and_overwrites_but_keeps_old_keys) {
    Rig rig;
    WriteWholeFile("ini/5156.ini", Ini("a = 111111111,A\nb = 222222222,B\n", "x = 1\ny = 2\n"));
    rig.Load("{}");
    WriteWholeFile("ini/5156.ini", Ini("b = 333333333,B2\nc = 444444444,C\n", "y = 3\nz = 4\n"));
    rig.Load("{}");

    EXPECT_EQ(
        rig.device.Settings().aiSignalMap_,
        (AiMap{{"a", {"111111111", "A"}}, {"b", {"333333333", "B2"}}, {"c", {"444444444", "C"}}}));
    EXPECT_EQ(rig.device.Settings().alarmSignalIdMap_, (IdMap{{"x", "1"}, {"y", "3"}, {"z", "4"}}));
    EXPECT_EQ(rig.log,
              "parse ini/yaml filename:./ini/5156.ini\n"
              "alarmSignalIdMap_ y : 3\n"
              "alarmSignalIdMap_ z : 4\n"
              "AI 5156\n"
              "first:a second:111111111 name:A\n"
              "first:b second:333333333 name:B2\n"
              "first:c second:444444444 name:C\n");
}

// ------------------------------------------------------- mode 1: errors

// The maps as an earlier load left them, to show what an error keeps.
void Preload(DeviceProbe& device) {
    // Replaces both signal maps with one known entry each, so a test can show they survive a
    // failed load.
    device.EditSettingsForTests([&](RecordDeviceSettings& s) {
        s.aiSignalMap_ = {{"old", {"987654321", "kept"}}};
        s.alarmSignalIdMap_ = {{"old alarm", "9"}};
    });
}

TEST(settings_loading, errors_of_the_ini_reader_leave_with_nothing_changed) {
    const struct {
        const char* name;
        std::string content;
        std::string message;
    } cases[] = {
        {"unmatched bracket", "[AI\nn = 1\n", "./ini/5156.ini(1): unmatched '['"},
        {"duplicate section", "[AI]\nn = 1\n[ALARM]\na = 1\n[AI]\nm = 2\n",
         "./ini/5156.ini(5): duplicate section name"},
        {"no equals sign", "[AI]\nn = 1\njust text\n",
         "./ini/5156.ini(3): '=' character not found in line"},
        {"no key", "[AI]\n= 123456789,N\n", "./ini/5156.ini(2): key expected"},
        {"duplicate key", "[AI]\nn = 123456789,N\n\nn = 223456789,M\n[ALARM]\na = 1\n",
         "./ini/5156.ini(4): duplicate key name"},
        {"duplicate alarm name",
         Ini("n = 123456789,N\n", "空调#1 告警_高压告警 = 1\n空调#1 告警_高压告警 = 2\n"),
         "./ini/5156.ini(5): duplicate key name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        WriteWholeFile("ini/5156.ini", c.content);
        Preload(rig.device);
        EXPECT_TRUE(ThrowsWithText<boost::property_tree::ini_parser_error>(
            [&] { rig.Load(R"({"appSetting": {"b_mode": "1"}})"); }, c.message));
        // Logging stops after the search line, since reading failed.
        EXPECT_EQ(rig.log, "InitSetting 5156 b_mode_:1\nparse ini/yaml filename:./ini/5156.ini\n");
        EXPECT_EQ(rig.device.Settings().aiSignalMap_, (AiMap{{"old", {"987654321", "kept"}}}));
        EXPECT_EQ(rig.device.Settings().alarmSignalIdMap_, (IdMap{{"old alarm", "9"}}));
        EXPECT_EQ(rig.HostInitSettingCalls(), 0u);
    }
}

TEST(settings_loading, a_signal_file_that_cannot_be_read_is_the_readers_error) {
    {
        SCOPED_TRACE("a directory: it opens, but reading fails");
        Rig rig;
        // A directory at the file's path is found by the search just like a file.
        fs::create_directories("ini/5156.ini");
        EXPECT_TRUE(ThrowsWithText<boost::property_tree::ini_parser_error>(
            [&] { rig.Load("{}"); }, "./ini/5156.ini(1): read error"));
        // Both failures come out of the reader as ini_parser_error, and neither load reaches the
        // host base.
        EXPECT_EQ(rig.HostInitSettingCalls(), 0u);
    }
    {
        SCOPED_TRACE("a socket: it exists, but does not open");
        Rig rig;
        Preload(rig.device);
        fs::create_directories("ini");
        // Binding an AF_UNIX socket creates a socket file at the path, which the search finds but
        // the reader cannot open.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path is relative, so it is bound inside the case's own working directory.
        std::strcpy(address.sun_path, "ini/5156.ini");
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_TRUE(ThrowsWithText<boost::property_tree::ini_parser_error>(
            [&] { rig.Load("{}"); }, "./ini/5156.ini: cannot open file"));
        close(fd);
        EXPECT_EQ(rig.device.Settings().aiSignalMap_, (AiMap{{"old", {"987654321", "kept"}}}));
        EXPECT_EQ(rig.HostInitSettingCalls(), 0u);
    }
}

// Editors on Windows save UTF-8 with a byte-order mark: it is skipped at the
// start of the file and nowhere else, and line numbers stay the file's own.
TEST(settings_loading, a_byte_order_mark_at_the_start_of_the_signal_file_is_skipped) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string file = Ini("n = 123456789,N\n", "空调#1 告警_高压告警 = 0201001\n");
    // The same file without the mark, loaded as the reference for the marked one.
    Rig plain;
    WriteWholeFile("ini/5156.ini", file);
    EXPECT_EQ(plain.Load("{}"), 1);
    {
        Rig marked;
        WriteWholeFile("ini/5156.ini", bom + file);
        EXPECT_EQ(marked.Load("{}"), 1);
        EXPECT_EQ(marked.device.Settings().aiSignalMap_, plain.device.Settings().aiSignalMap_);
        EXPECT_EQ(marked.device.Settings().alarmSignalIdMap_,
                  plain.device.Settings().alarmSignalIdMap_);
        // The logs match too, so the mark reaches no key or id.
        EXPECT_EQ(marked.log, plain.log);
    }
    {
        SCOPED_TRACE("a mark later in the file is text");
        Rig rig;
        // Here the mark sits at the start of a line inside [ALARM] and becomes part of the key on
        // that line, "a".
        WriteWholeFile("ini/5156.ini", file + bom + "a = 1\n");
        rig.Load("{}");
        EXPECT_EQ(rig.device.Settings().alarmSignalIdMap_,
                  (IdMap{{"空调#1 告警_高压告警", "0201001"}, {bom + "a", "1"}}));
    }
    {
        SCOPED_TRACE("errors keep their line numbers");
        Rig rig;
        WriteWholeFile("ini/5156.ini", bom + "[AI]\nn = 1\njust text\n");
        EXPECT_TRUE(ThrowsWithText<boost::property_tree::ini_parser_error>(
            [&] { rig.Load("{}"); }, "./ini/5156.ini(3): '=' character not found in line"));
    }
    {
        SCOPED_TRACE("a file of the mark alone is empty");
        Rig rig;
        // Once the mark is skipped nothing is left, so the load fails on the missing AI section
        // exactly as an empty file does.
        WriteWholeFile("ini/5156.ini", bom);
        EXPECT_TRUE(ThrowsWithText<boost::property_tree::ptree_bad_path>([&] { rig.Load("{}"); },
                                                                         "No such node (AI)"));
    }
}

// A missing section is the property tree's ptree_bad_path, and a section with no entries counts as
// missing. AI is read first, so with AI absent neither map changes, while with ALARM absent the AI
// entry is already stored; the alarm map never changes, nothing past the search line is logged and
// the host base is not reached.
TEST(settings_loading, a_missing_section_is_the_property_trees_error) {
    const struct {
        const char* name;
        const char* content;
        const char* message;
        bool aiStored;
    } cases[] = {
        {"no AI", "[ALARM]\na = 1\n", "No such node (AI)", false},
        {"empty AI", "[AI]\n[ALARM]\na = 1\n", "No such node (AI)", false},
        {"AI in lower case", "[ai]\nn = 123456789,N\n[ALARM]\na = 1\n", "No such node (AI)", false},
        {"no ALARM", "[AI]\nn = 123456789,N\n", "No such node (ALARM)", true},
        {"empty ALARM", "[ALARM]\n[AI]\nn = 123456789,N\n", "No such node (ALARM)", true},
        {"empty ALARM last", "[AI]\nn = 123456789,N\n[ALARM]\n; nothing\n", "No such node (ALARM)",
         true},
        {"empty file", "", "No such node (AI)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        WriteWholeFile("ini/5156.ini", c.content);
        Preload(rig.device);
        EXPECT_TRUE(ThrowsWithText<boost::property_tree::ptree_bad_path>([&] { rig.Load("{}"); },
                                                                         c.message));
        AiMap ai{{"old", {"987654321", "kept"}}};
        if (c.aiStored) ai["n"] = {"123456789", "N"};
        EXPECT_EQ(rig.device.Settings().aiSignalMap_, ai);
        EXPECT_EQ(rig.device.Settings().alarmSignalIdMap_, (IdMap{{"old alarm", "9"}}));
        EXPECT_EQ(rig.log, "parse ini/yaml filename:./ini/5156.ini\n") << "no closing dump";
        EXPECT_EQ(rig.HostInitSettingCalls(), 0u);
    }
}

// ----------------------------------------------------------------- mode 3

TEST(settings_loading, mode_3_builds_composite_ids_and_logs_each_entry) {
    Rig rig;
    // The host's level and value maps are seeded for two names: c has both, a has only a value,
    // and the others have neither.
    rig.device.levelMap_["c"] = 4;
    rig.device.valueMap_["c"] = 12.345678f;
    rig.device.valueMap_["a"] = 250.0f;
    rig.device.EditSettingsForTests(
        [&](RecordDeviceSettings& s) { s.signalIdMap_["old"] = "o;o;o;"; });
    // Entries are visited in byte order of their keys, so "B" comes before the lowercase ones and
    // the multi-byte key last. A non-object entry logs only its "here" line. An absent or null
    // NMAlarmID, ID or SignalNumber is logged as missing and left empty in the
    // "NMAlarmID;ID;SignalNumber;" id, while empty strings pass without a line; a numeric ID or
    // SignalNumber is written as text.
    rig.Load(R"({"appSetting": {"b_mode": 3}, "thresholdSetting": {
        "中": {"NMAlarmID": "N9", "ID": "I9", "SignalNumber": "S9"},
        "c": {"SignalName": null},
        "b": "not an object",
        "a": {"SignalName": "Name A", "NMAlarmID": "N1", "ID": 5156001, "SignalNumber": 7},
        "B": {"ID": "only id"},
        "e": {"SignalName": "", "NMAlarmID": "", "ID": "", "SignalNumber": ""}
    }})");

    // Values are logged to six significant digits, so 12.345678 shows as 12.3457.
    EXPECT_EQ(rig.log,
              "InitSetting 5156 b_mode_:3\n"
              "here 1\n"
              "here 2\n"
              "here B\n"
              "5156 NMAlarmID is missing\n"
              "5156 SignalNumber is missing\n"
              "corvane:B:;only id;; level:0 value:0\n"
              "here a\n"
              "corvane:a:N1;5156001;7; level:0 value:250\n"
              "here b\n"
              "here c\n"
              "5156 NMAlarmID is missing\n"
              "5156 ID is missing\n"
              "5156 SignalNumber is missing\n"
              "corvane:c:;;; level:4 value:12.3457\n"
              "here e\n"
              "corvane:e:;;; level:0 value:0\n"
              "here 中\n"
              "corvane:中:N9;I9;S9; level:0 value:0\n");
    // The earlier old entry stays: mode 3 adds to signalIdMap_ without clearing it.
    EXPECT_EQ(rig.device.Settings().signalIdMap_, (IdMap{{"B", ";only id;;"},
                                                         {"a", "N1;5156001;7;"},
                                                         {"c", ";;;"},
                                                         {"e", ";;;"},
                                                         {"old", "o;o;o;"},
                                                         {"中", "N9;I9;S9;"}}));
    // Only string SignalNames are stored: a's and e's empty one, not c's null nor entries that
    // have none.
    EXPECT_EQ(rig.device.Settings().signalNameMap_, (IdMap{{"a", "Name A"}, {"e", ""}}));
    // The host's maps are read, never written: a name they lack logs 0.
    EXPECT_EQ(rig.device.levelMap_, (std::map<std::string, int>{{"c", 4}}));
    EXPECT_EQ(rig.device.valueMap_,
              (std::map<std::string, float>{{"a", 250.0f}, {"c", 12.345678f}}));
    // The mode 1 and mode 5 maps are left empty.
    EXPECT_TRUE(rig.device.Settings().aiSignalMap_.empty());
    EXPECT_TRUE(rig.device.Settings().upThresholdMap_.empty());
    EXPECT_EQ(rig.HostInitSettingCalls(), 1u);
}

TEST(settings_loading, mode_3_without_entries) {
    // With no thresholdSetting or a null one only "here 1" is logged; any other value adds "here
    // 2" but yields no entries. The earlier entry stays and no names are stored.
    const struct {
        const char* settings;
        const char* log;
    } cases[] = {
        {"", "here 1\n"},
        {R"(, "thresholdSetting": null)", "here 1\n"},
        {R"(, "thresholdSetting": {})", "here 1\nhere 2\n"},
        {R"(, "thresholdSetting": "text")", "here 1\nhere 2\n"},
        {R"(, "thresholdSetting": 12)", "here 1\nhere 2\n"},
        {R"(, "thresholdSetting": [])", "here 1\nhere 2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        Rig rig;
        rig.device.EditSettingsForTests(
            [&](RecordDeviceSettings& s) { s.signalIdMap_["old"] = "o;o;o;"; });
        rig.Load(std::string(R"({"appSetting": {"b_mode": 3})") + c.settings + "}");
        EXPECT_EQ(rig.log, std::string("InitSetting 5156 b_mode_:3\n") + c.log);
        EXPECT_EQ(rig.device.Settings().signalIdMap_, (IdMap{{"old", "o;o;o;"}}));
        EXPECT_TRUE(rig.device.Settings().signalNameMap_.empty());
        EXPECT_EQ(rig.HostInitSettingCalls(), 1u);
    }
}

TEST(settings_loading, mode_3_json_errors_keep_the_entries_stored_before) {
    // A field the loader cannot convert throws Json::LogicError in the middle of the loop: entries
    // already stored stay (a, which sorts before b), later ones such as c are never reached, the
    // mode is already 3 and the host base is not reached.
    const struct {
        const char* name;
        const char* settings;
        IdMap ids;
    } cases[] = {
        {"array of settings", R"([{"ID": "x"}])", {}},
        {"object as a field",
         R"({"a": {"ID": "A"}, "b": {"ID": {"x": 1}}, "c": {"ID": "C"}})",
         {{"a", ";A;;"}}},
        {"array as a name", R"({"a": {"ID": "A"}, "b": {"SignalName": [1]}})", {{"a", ";A;;"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        EXPECT_THROW(rig.Load(std::string(R"({"appSetting": {"b_mode": 3}, "thresholdSetting": )") +
                              c.settings + "}"),
                     Json::LogicError);
        EXPECT_EQ(rig.device.Settings().signalIdMap_, c.ids);
        EXPECT_EQ(rig.device.Settings().b_mode_, 3);
        EXPECT_EQ(rig.HostInitSettingCalls(), 0u);
    }
}

TEST(settings_loading, the_mode_3_example_loads) {
    Rig rig;
    rig.LoadValue(ReadJsonFile(kExamples / "device-mode3.json"));
    EXPECT_EQ(rig.device.Settings().signalIdMap_,
              (IdMap{{"cabinetMain1I1", "0101002;5156010020001;2;"},
                     {"cabinetMain1U1", "0101001;5156010010001;1;"}}));
    EXPECT_EQ(rig.device.Settings().signalNameMap_.at("cabinetMain1U1"), "列头柜 第一主路U1电压");
}

// ----------------------------------------------------------------- mode 5

std::string Mode5(const std::string& settings) {
    // Wraps a thresholdSetting value in a mode 5 configuration.
    return R"({"appSetting": {"b_mode": 5}, "thresholdSetting": )" + settings + "}";
}

using Thresholds = std::map<std::string, ThresholdEntry>;

TEST(settings_loading, mode_5_reads_the_four_kinds_of_each_entry) {
    Rig rig;
    // Each kind's id is the entry's ID with 001, 002, 003 or 004 appended for Up, Up2, Low and
    // Low2, the map key is the SignalName and the alarm-active flag starts false. Values are read
    // as atof reads their text and levels as atoi does, so "2e1" gives 20, " 3x" gives 3, and
    // "high" and "level" give 0.
    rig.Load(Mode5(R"({"e": {"ID": "A1", "SignalName": "volts",
        "UpValue": 253, "UpReconverValue": "250.5", "UpAlarmLevel": 2,
        "Up2Value": "264", "Up2ReconverValue": 260, "Up2AlarmLevel": "1",
        "LowValue": -1.25, "LowReconverValue": "2e1", "LowAlarmLevel": " 3x",
        "Low2Value": "high", "Low2ReconverValue": "0", "Low2AlarmLevel": "level"}})"));
    // Mode 5 logs nothing beyond the mode line.
    EXPECT_EQ(rig.log, "InitSetting 5156 b_mode_:5\n");
    EXPECT_EQ(rig.device.Settings().upThresholdMap_,
              (Thresholds{{"volts", ThresholdEntry("A1001", 253.0f, 250.5f, false, 2)}}));
    EXPECT_EQ(rig.device.Settings().up2ThresholdMap_,
              (Thresholds{{"volts", ThresholdEntry("A1002", 264.0f, 260.0f, false, 1)}}));
    EXPECT_EQ(rig.device.Settings().lowThresholdMap_,
              (Thresholds{{"volts", ThresholdEntry("A1003", -1.25f, 20.0f, false, 3)}}));
    EXPECT_EQ(rig.device.Settings().low2ThresholdMap_,
              (Thresholds{{"volts", ThresholdEntry("A1004", 0.0f, 0.0f, false, 0)}}));
    EXPECT_EQ(rig.HostInitSettingCalls(), 1u);
}

TEST(settings_loading, mode_5_skips_incomplete_entries_and_kinds) {
    const char* const up = R"("UpValue": 10, "UpReconverValue": 9, "UpAlarmLevel": 1)";
    const char* const low = R"("LowValue": 1, "LowReconverValue": 2, "LowAlarmLevel": 3)";
    // An entry counts only with an ID and a SignalName that are present, not null and not empty, a
    // number being accepted as ID. Each kind is stored only when its value, recovery value and
    // level are all present, not null and not empty, independently of the other kinds; non-object
    // entries are skipped.
    const struct {
        const char* name;
        std::string entry;
        bool upStored;
        bool lowStored;
    } cases[] = {
        {"complete", std::string(R"({"ID": "A", "SignalName": "s", )") + up + ", " + low + "}",
         true, true},
        {"numeric ID", std::string(R"({"ID": 17, "SignalName": "s", )") + up + "}", true, false},
        {"no level",
         std::string(R"({"ID": "A", "SignalName": "s", "UpValue": 10, "UpReconverValue": 9, )") +
             low + "}",
         false, true},
        {"empty value",
         std::string(
             R"({"ID": "A", "SignalName": "s", "UpValue": "", "UpReconverValue": 9, "UpAlarmLevel": 1, )") +
             low + "}",
         false, true},
        {"null recovery",
         std::string(
             R"({"ID": "A", "SignalName": "s", "UpValue": 10, "UpReconverValue": null, "UpAlarmLevel": 1})"),
         false, false},
        {"empty level",
         std::string(
             R"({"ID": "A", "SignalName": "s", "UpValue": 10, "UpReconverValue": 9, "UpAlarmLevel": ""})"),
         false, false},
        {"no ID", std::string(R"({"SignalName": "s", )") + up + "}", false, false},
        {"null ID", std::string(R"({"ID": null, "SignalName": "s", )") + up + "}", false, false},
        {"empty ID", std::string(R"({"ID": "", "SignalName": "s", )") + up + "}", false, false},
        {"no SignalName", std::string(R"({"ID": "A", )") + up + "}", false, false},
        {"empty SignalName", std::string(R"({"ID": "A", "SignalName": "", )") + up + "}", false,
         false},
        {"not an object", "[1, 2]", false, false},
        {"a number", "5", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Load(Mode5(R"({"entry": )" + c.entry + "}"));
        EXPECT_EQ(rig.device.Settings().upThresholdMap_.count("s"), c.upStored ? 1u : 0u);
        EXPECT_EQ(rig.device.Settings().lowThresholdMap_.count("s"), c.lowStored ? 1u : 0u);
        EXPECT_EQ(rig.device.Settings().upThresholdMap_.size() +
                      rig.device.Settings().lowThresholdMap_.size(),
                  (c.upStored ? 1u : 0u) + (c.lowStored ? 1u : 0u));
        // No row gives Up2 or Low2 fields, so those maps stay empty.
        EXPECT_TRUE(rig.device.Settings().up2ThresholdMap_.empty());
        EXPECT_TRUE(rig.device.Settings().low2ThresholdMap_.empty());
        EXPECT_EQ(rig.log, "InitSetting 5156 b_mode_:5\n");
        EXPECT_EQ(rig.HostInitSettingCalls(), 1u);
    }
}

TEST(settings_loading, mode_5_the_later_sorting_entry_wins_per_kind) {
    Rig rig;
    // Entries go in key order a, b, c, d. a, b and c share the map key s: b's up kind overwrites
    // a's, while c's low kind lacks a level and so leaves a's in place. d reuses a's ID under
    // another name, and both are stored.
    rig.Load(Mode5(R"({
        "b": {"ID": "B", "SignalName": "s", "UpValue": 20, "UpReconverValue": 19, "UpAlarmLevel": 2},
        "a": {"ID": "A", "SignalName": "s", "UpValue": 10, "UpReconverValue": 9, "UpAlarmLevel": 1,
              "LowValue": 1, "LowReconverValue": 2, "LowAlarmLevel": 3},
        "c": {"ID": "C", "SignalName": "s", "LowValue": 5, "LowReconverValue": 6},
        "d": {"ID": "A", "SignalName": "t", "UpValue": 30, "UpReconverValue": 29, "UpAlarmLevel": 4}
    })"));
    EXPECT_EQ(rig.device.Settings().upThresholdMap_,
              (Thresholds{{"s", ThresholdEntry("B001", 20.0f, 19.0f, false, 2)},
                          {"t", ThresholdEntry("A001", 30.0f, 29.0f, false, 4)}}));
    EXPECT_EQ(rig.device.Settings().lowThresholdMap_,
              (Thresholds{{"s", ThresholdEntry("A003", 1.0f, 2.0f, false, 3)}}))
        << "the low kind of c is incomplete, so a's stays";
}

TEST(settings_loading, mode_5_rebuilds_its_maps_on_every_call) {
    // With thresholdSetting absent, null, text, an array or empty, the four threshold maps are
    // emptied and nothing new is stored; the array's element is not read.
    const char* const settings[] = {
        "",
        R"(, "thresholdSetting": null)",
        R"(, "thresholdSetting": "text")",
        R"(, "thresholdSetting": [{"ID": "A", "SignalName": "s", "UpValue": 1, "UpReconverValue": 0, "UpAlarmLevel": 1}])",
        R"(, "thresholdSetting": {})",
    };
    for (const char* s : settings) {
        SCOPED_TRACE(s);
        Rig rig;
        rig.device.EditSettingsForTests([](RecordDeviceSettings& old) {
            for (auto* map : {&old.upThresholdMap_, &old.up2ThresholdMap_, &old.lowThresholdMap_,
                              &old.low2ThresholdMap_})
                (*map)["old"] = ThresholdEntry("x001", 1.0f, 0.5f, true, 2);
            old.signalIdMap_["mode 3"] = ";;;";
        });
        rig.Load(std::string(R"({"appSetting": {"b_mode": 5})") + s + "}");
        EXPECT_TRUE(rig.device.Settings().upThresholdMap_.empty());
        EXPECT_TRUE(rig.device.Settings().up2ThresholdMap_.empty());
        EXPECT_TRUE(rig.device.Settings().lowThresholdMap_.empty());
        EXPECT_TRUE(rig.device.Settings().low2ThresholdMap_.empty());
        // The mode 3 map keeps its entry.
        EXPECT_EQ(rig.device.Settings().signalIdMap_.size(), 1u) << "other modes' maps stay";
        EXPECT_EQ(rig.HostInitSettingCalls(), 1u);
    }

    SCOPED_TRACE("a reload clears the alarm-active flag");
    Rig rig;
    const std::string config = Mode5(
        R"({"e": {"ID": "A", "SignalName": "s", "UpValue": 1, "UpReconverValue": 0, "UpAlarmLevel": 1}})");
    rig.Load(config);
    rig.device.EditSettingsForTests([&](RecordDeviceSettings& s) {
        // Raises the stored entry's alarm-active flag directly, so the reload can be seen to reset
        // it.
        std::get<kThresholdActive>(s.upThresholdMap_.at("s")) = true;
    });
    rig.Load(config);
    // Entries are rebuilt from the configuration, so the flag is false again.
    EXPECT_FALSE(std::get<kThresholdActive>(rig.device.Settings().upThresholdMap_.at("s")));
}

TEST(settings_loading, mode_5_numbers_out_of_range_are_clamped) {
    Rig rig;
    // Finite values past float's range, 1e999 included, clamp to plus or minus FLT_MAX, and levels
    // past 32 bits clamp to the int32 limits, whether given as text or as a JSON number.
    rig.Load(Mode5(R"({"e": {"ID": "A", "SignalName": "s",
        "UpValue": "1e39", "UpReconverValue": -1e300, "UpAlarmLevel": "99999999999",
        "LowValue": "1e999", "LowReconverValue": 0, "LowAlarmLevel": -3000000000}})"));
    EXPECT_EQ(
        rig.device.Settings().upThresholdMap_.at("s"),
        ThresholdEntry("A001", FLT_MAX, -FLT_MAX, false, std::numeric_limits<std::int32_t>::max()));
    EXPECT_EQ(
        rig.device.Settings().lowThresholdMap_.at("s"),
        ThresholdEntry("A003", FLT_MAX, 0.0f, false, std::numeric_limits<std::int32_t>::min()));
}

TEST(settings_loading, mode_5_json_errors_keep_the_entries_stored_before) {
    // The four threshold maps are emptied before any entry is read, so the old low entry is gone
    // in every row, while what was stored before the throwing field stays. In the third row the up
    // kind is stored before the object LowValue throws; in the last row the array level throws
    // within the up kind, so nothing is stored.
    const struct {
        const char* name;
        const char* settings;
        std::size_t upStored;
        std::size_t lowStored;
    } cases[] = {
        {"object as ID",
         R"({"a": {"ID": "A", "SignalName": "s", "UpValue": 1, "UpReconverValue": 0, "UpAlarmLevel": 1},
                            "b": {"ID": {}, "SignalName": "t"}})",
         1, 0},
        {"array as SignalName", R"({"b": {"ID": "B", "SignalName": ["t"]}})", 0, 0},
        {"object as a value, after an earlier kind", R"({"a": {"ID": "A", "SignalName": "s",
            "UpValue": 1, "UpReconverValue": 0, "UpAlarmLevel": 1,
            "LowValue": {"v": 1}, "LowReconverValue": 0, "LowAlarmLevel": 1}})",
         1, 0},
        {"array as a level", R"({"a": {"ID": "A", "SignalName": "s",
            "UpValue": 1, "UpReconverValue": 0, "UpAlarmLevel": [1]}})",
         0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.device.EditSettingsForTests([&](RecordDeviceSettings& s) {
            s.lowThresholdMap_["old"] = ThresholdEntry("x003", 1.0f, 0.5f, true, 2);
        });
        EXPECT_THROW(rig.Load(Mode5(c.settings)), Json::LogicError);
        EXPECT_EQ(rig.device.Settings().upThresholdMap_.size(), c.upStored);
        EXPECT_EQ(rig.device.Settings().lowThresholdMap_.size(), c.lowStored)
            << "emptied before the error";
        EXPECT_EQ(rig.HostInitSettingCalls(), 0u);
    }
}

TEST(settings_loading, the_mode_5_example_loads) {
    Rig rig;
    rig.LoadValue(ReadJsonFile(kExamples / "device-mode5.json"));
    // Counts of the example's entries per kind, and one entry checked in full.
    EXPECT_EQ(rig.device.Settings().upThresholdMap_.size(), 3u);
    EXPECT_EQ(rig.device.Settings().up2ThresholdMap_.size(), 1u);
    EXPECT_EQ(rig.device.Settings().lowThresholdMap_.size(), 2u);
    EXPECT_EQ(rig.device.Settings().low2ThresholdMap_.size(), 1u);
    EXPECT_EQ(rig.device.Settings().upThresholdMap_.at("cabinetMain1I1"),
              ThresholdEntry("5156010020001", 63.5f, 60.0f, false, 2));
}

// ------------------------------------------------------------------ guard

// InitSetting on one host thread while another runs rounds: the settings a
// round takes, at any moment, are whole. Each reload writes different ids
// (mode 1) or different names (mode 5), so settings taken between two
// writes of one reload would show a mix.
TEST(settings_guard, a_round_never_sees_settings_half_written) {
    // Thirty entries per generation; the reloads alternate between mode 5 and mode 1.
    constexpr int kEntries = 30;
    constexpr int kReloads = 400;
    Rig rig;

    // A signal file and a threshold setting per generation X or Y: the same
    // names, ids and threshold names that start with the generation letter.
    auto signalFile = [&](char generation) {
        std::string ai;
        std::string alarm;
        for (int i = 0; i < kEntries; ++i) {
            // Every AI id is nine characters starting with the generation letter, X00000000 for
            // s0; each alarm id also starts with the letter.
            ai += "s" + std::to_string(i) + " = " + generation + "0000000" + std::to_string(i) +
                  ",N\n";
            alarm += "a" + std::to_string(i) + " = " + generation + std::to_string(i) + "\n";
        }
        return Ini(ai, alarm);
    };
    auto thresholdConfig = [&](char generation) {
        Json::Value config;
        config["appSetting"]["b_mode"] = 5;
        for (int i = 0; i < kEntries; ++i) {
            Json::Value& e = config["thresholdSetting"][std::to_string(i)];
            // IDs are the same in both generations; only the SignalNames, and so the threshold map
            // keys, carry the letter. Every entry fills all four kinds, so one load gives four
            // maps of 30 entries each.
            e["ID"] = std::to_string(i);
            e["SignalName"] = generation + std::to_string(i);
            for (const std::string kind : {"Up", "Up2", "Low", "Low2"}) {
                e[kind + "Value"] = i;
                e[kind + "ReconverValue"] = i;
                e[kind + "AlarmLevel"] = 1;
            }
        }
        return config;
    };
    const std::string files[] = {signalFile('X'), signalFile('Y')};
    const Json::Value thresholds[] = {thresholdConfig('X'), thresholdConfig('Y')};
    const Json::Value mode1 = ParseJson(R"({"appSetting": {"b_mode": 1}})");

    // Whether a threshold map is empty or holds one whole generation.
    auto oneGeneration = [](const Thresholds& map) {
        std::set<char> letters;
        for (const auto& entry : map) letters.insert(entry.first[0]);
        // True for an empty map or exactly 30 entries of one letter; a mix of letters or a partial
        // count would mean a half-written map.
        return letters.size() <= 1 && (map.empty() || map.size() == kEntries);
    };

    CoutCapture quiet;  // swapped before the thread starts, restored after it ends
    WriteWholeFile("ini/5156.ini", files[0]);
    // Generation X is loaded in mode 1 before the thread starts, so the first look already finds
    // filled signal maps.
    rig.device.InitSetting(mode1);
    std::atomic<bool> done{false};
    std::thread settings([&] {
        for (int i = 0; i < kReloads; ++i) {
            // Reloads run mode 5 X, mode 1 X, mode 5 Y, mode 1 Y and repeat, so i = 399, the last,
            // is mode 1 of generation Y.
            const int generation = (i / 2) % 2;
            if (i % 2 == 0) {
                rig.device.InitSetting(thresholds[generation]);
            } else {
                // The file is rewritten only on this thread, and each write finishes before the
                // load that reads it.
                WriteWholeFile("ini/5156.ini", files[generation]);
                rig.device.InitSetting(mode1);
            }
        }
        // Set after the last reload, so the main loop may take a few more looks at the final
        // settings.
        done = true;
    });

    int looks = 0;
    int torn = 0;
    while (!done) {
        // Gives the loading thread the other core now and then.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        ++looks;
        // Each look takes one snapshot and checks everything from it, held alive by the shared_ptr
        // while it is read.
        const std::shared_ptr<const RecordDeviceSettings> taken = rig.device.CurrentSettings();
        const RecordDeviceSettings& d = *taken;
        std::set<char> idLetters;
        for (const auto& entry : d.aiSignalMap_) idLetters.insert(entry.second.first[0]);
        for (const auto& entry : d.alarmSignalIdMap_) idLetters.insert(entry.second[0]);
        // Both signal maps hold 30 entries after the first load and mode 5 loads keep them, so
        // their sizes must match and all their ids share one letter.
        const bool signalsWhole = idLetters.size() <= 1 &&
                                  d.aiSignalMap_.size() == d.alarmSignalIdMap_.size() &&
                                  (d.aiSignalMap_.empty() || d.aiSignalMap_.size() == kEntries);
        std::set<char> nameLetters;
        for (const auto* map :
             {&d.upThresholdMap_, &d.up2ThresholdMap_, &d.lowThresholdMap_, &d.low2ThresholdMap_}) {
            // Since every entry fills all four kinds, each threshold map must match up's size as
            // well as hold one generation.
            if (!oneGeneration(*map) || map->size() != d.upThresholdMap_.size()) ++torn;
            if (!map->empty()) nameLetters.insert(map->begin()->first[0]);
        }
        // The record header, read alongside, must be 0 or the stamped 5156, never any other value.
        const std::uint32_t header =
            vardex::LoadLE32(vardex::RecordBytes(rig.device.RecordForTests()));
        // The mode comes with its own maps: never the new mode with the old
        // maps (each load here leaves its mode's maps filled).
        const bool modeWithItsMaps = (d.b_mode_ == 1 && !d.aiSignalMap_.empty()) ||
                                     (d.b_mode_ == 5 && !d.upThresholdMap_.empty());
        // Any failed check counts one torn look; the threshold loop above may add more.
        if (!signalsWhole || nameLetters.size() > 1 || !modeWithItsMaps ||
            (header != 0 && header != 5156))
            ++torn;
    }
    settings.join();

    EXPECT_EQ(torn, 0) << "of " << looks << " looks";
    // At least one look was taken, so a torn count of zero means something.
    EXPECT_GT(looks, 0);
    // The last reload, mode 1 of generation Y, is what stays.
    EXPECT_EQ(rig.device.Settings().aiSignalMap_.at("s0").first, "Y00000000");
    // One host base call per reload, plus the load made before the thread started.
    EXPECT_EQ(rig.HostInitSettingCalls(), static_cast<std::size_t>(kReloads) + 1);
}

}  // namespace

namespace {

// Two loads at once, the second on a thread that the host's InitSetting of
// the first waits for: the second reaches the host base last, and its
// settings are those in force at the end. Either way round, and whichever
// mode each load is in.
TEST(settings_loading, of_two_loads_at_once_the_last_to_reach_the_host_base_stays) {
    // Modes 2 and 7 have no loader while 5 and 3 do, and each pair runs both ways round.
    const struct { int first, second; } cases[] = {{2, 7}, {7, 2}, {5, 3}, {3, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        Rig rig;
        Json::Value first;
        first["appSetting"]["b_mode"] = c.first;
        Json::Value second;
        second["appSetting"]["b_mode"] = c.second;
        int secondResult = 0;
        // The observer runs the second load to its end on another thread while the host base is
        // handling the first, so the second must not wait for the first to finish.
        rig.host.observer->onCall = [&](const vardex::testing::HostCall& call) {
            const auto* load = std::get_if<vardex::testing::InitSetting>(&call);
            // Only the first configuration starts the other thread; without this check the second
            // load's own host call would start a third.
            if (load == nullptr || load->config != first) return;
            // Joined before the callback returns, so the references it captures stay valid.
            std::thread other([&] { secondResult = rig.device.InitSetting(second); });
            other.join();
        };
        // Both loads return the host base's result, 1.
        EXPECT_EQ(rig.LoadValue(first), 1);
        EXPECT_EQ(secondResult, 1);
        const auto reached = rig.host.observer->CallsOf<vardex::testing::InitSetting>();
        ASSERT_EQ(reached.size(), 2u);
        // The second is recorded last, and its mode is the one in force afterwards, although the
        // first load returns later.
        EXPECT_EQ(reached.back().config, second);
        EXPECT_EQ(rig.device.Settings().b_mode_, c.second);
    }
}

}  // namespace
