// What the status page's server answers, made from the views of the host's
// cabinets: the paths, the JSON and the metrics text of one cabinet and of
// a site, and how texts from the signal file and the site file are escaped
// in each.
#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "device/alarm_table.h"
#include "device/register_map.h"
#include "record_device/record_bytes.h"
#include "tests/support/json_text.h"
#include "tools/host/status/status_json.h"
#include "tools/host/status/status_metrics.h"
#include "tools/host/status/status_site.h"

namespace vardex::host {
namespace {

using namespace std::chrono_literals;

// A board after one completed round: points 0 and 1 raised, 0 and 2
// configured (0 with a signal id that is markup and not UTF-8 at the end).
class status_site : public ::testing::Test {
protected:
    void SetUp() override {
        // A zeroed record in which StoreLE16 writes 1 at the record offsets of points 0 and 1,
        // raising those two and leaving every other point clear.
        std::vector<unsigned char> record(kRecordSize, 0);
        for (const std::size_t index : {std::size_t{0}, std::size_t{1}})
            StoreLE16(record.data() + RecordOffset(AlarmTable()[index].reg), 1);
        RoundReport round;
        round.round = 1;
        round.outcome = RoundOutcome::Completed;
        round.seconds = 0.004;
        round.ended = std::chrono::system_clock::now();
        round.record = record;
        // Only points 0 and 2 get signal ids, which makes them the configured ones. So point 0 is
        // raised and configured, point 1 is raised without configuration, point 2 is clear, and
        // point 3 has neither.
        round.reportedIds = {{AlarmTable()[0].name, kMarkupId}, {AlarmTable()[2].name, "0101003"}};
        cabinet_.AddRound(round);
        // The round history is kept apart from the cabinet state. AddHistoryWrites(1, 0) gives the
        // one stored write and zero not stored that the JSON and metrics tests expect.
        rounds_.AddRound({1, RoundOutcome::Completed, 0.004, round.ended});
        rounds_.AddHistoryWrites(1, 0);
        // StatusResource reads only what was published to the board, so the server sees nothing
        // until this call.
        board_.Cabinet(0).Publish(cabinet_.Snapshot(), rounds_);
    }

    HttpResource Get(const std::string& path, const HttpQuery& query = {}) const {
        return StatusResource(path, query, board_);
    }

    const std::string kMarkupId = "<img src=x onerror=alert(1)>\xff";
    CabinetState cabinet_;
    RoundHistory rounds_;
    // One cabinet with an empty name: its JSON has no cabinet member, and its metrics use the data
    // id 5156 as the cabinet label.
    SiteBoard board_{{HostFacts{"127.0.0.1:1502", 10, 5156, std::chrono::system_clock::now(), ""}},
                     false};
};

TEST_F(status_site, answers_its_paths_with_their_types_and_nothing_else) {
    struct Case {
        std::string path;
        int status;
        std::string type;
    };
    // Only these exact paths are served. A file name, a path that climbs with "..", and a trailing
    // slash each get a plain-text 404.
    for (const Case& c : std::vector<Case>{
             {"/", 200, "text/html; charset=utf-8"},
             {"/status.js", 200, "text/javascript; charset=utf-8"},
             {"/status.css", 200, "text/css; charset=utf-8"},
             {"/api/status", 200, "application/json; charset=utf-8"},
             {"/api/site", 200, "application/json; charset=utf-8"},
             {"/metrics", 200, "text/plain; version=0.0.4; charset=utf-8"},
             {"/index.html", 404, "text/plain; charset=utf-8"},
             {"/../etc/passwd", 404, "text/plain; charset=utf-8"},
             {"/metrics/", 404, "text/plain; charset=utf-8"},
         }) {
        const HttpResource resource = Get(c.path);
        EXPECT_EQ(resource.status, c.status) << c.path;
        EXPECT_EQ(resource.contentType, c.type) << c.path;
    }
    // The page fetches nothing from elsewhere and writes no markup from data.
    std::string page = Get("/").body + Get("/status.js").body + Get("/status.css").body;
    // SVG's namespace is a name, not an address that is fetched.
    const std::string svg = "http://www.w3.org/2000/svg";
    // Each find starts again from the front, because erasing shifts what follows. This removes
    // every copy of the namespace before the scan for addresses.
    for (auto at = page.find(svg); at != std::string::npos; at = page.find(svg))
        page.erase(at, svg.size());
    // The page must load nothing from other hosts and must not use calls that turn strings into
    // markup or code. This is how texts from data stay as text.
    for (const char* outside : {"http://", "https://", "//cdn", "@import", "innerHTML", "outerHTML",
                                "insertAdjacentHTML", "document.write", "eval("})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
}

TEST_F(status_site, json_carries_every_point_with_texts_as_strings) {
    const Json::Value status = testing::ParseJson(Get("/api/status").body);
    ASSERT_EQ(status["points"].size(), kAlarmPointCount);
    const Json::Value& first = status["points"][0];
    // The markup reaches JSON as an ordinary string. The byte that is not UTF-8 is replaced by the
    // four characters backslash, x, f, f.
    EXPECT_EQ(first["signalId"], "<img src=x onerror=alert(1)>\\xff");
    EXPECT_EQ(first["state"], "raised");
    EXPECT_EQ(first["register"], AlarmTable()[0].reg);
    EXPECT_EQ(status["points"][1]["state"], "raised, not configured");
    EXPECT_EQ(status["points"][2]["state"], "clear");
    EXPECT_EQ(status["points"][3]["state"], "not configured");
    // These counts follow from the fixture's points 0 to 2: two configured, one raised and
    // configured, and one raised but not configured.
    EXPECT_EQ(status["units"][0]["configured"], 2);
    EXPECT_EQ(status["units"][0]["raised"], 1);
    EXPECT_EQ(status["units"][0]["raisedNotConfigured"], 1);
    EXPECT_EQ(status["link"]["state"], "up");
    EXPECT_EQ(status["lastRound"]["outcome"], "completed");
    EXPECT_EQ(status["rounds"]["completed"], 1);
    EXPECT_EQ(status["rounds"]["recent"].size(), 1u);
    EXPECT_EQ(status["historyWrites"]["stored"], 1);
    EXPECT_EQ(status["host"]["peer"], "127.0.0.1:1502");
    // A board of one unnamed cabinet leaves the cabinet member out entirely rather than writing an
    // empty name.
    EXPECT_FALSE(status.isMember("cabinet")) << "the one cabinet of --config has no name";
}

TEST_F(status_site, metrics_name_the_one_cabinet_by_its_data_id_and_list_raised_points) {
    const std::string metrics = MetricsText(board_.Current());
    // In a label the markup stays as it is. The backslash of the replacement text for the bad byte
    // is doubled by label escaping, as the label_values test shows.
    EXPECT_NE(metrics.find("vardex_host_alarm_point_raised{cabinet=\"5156\",unit=\"0\","
                           "unit_name=\"列头柜\",name=\"" +
                           AlarmTable()[0].name +
                           "\",signal_id=\"<img src=x onerror=alert(1)>\\\\xff\","
                           "register=\"1695\"} 1\n"),
              std::string::npos)
        << metrics;
    // A point that is not raised gets no sample at all rather than a sample of 0.
    EXPECT_EQ(metrics.find("register=\"1697\""), std::string::npos) << "clear: no sample";
    EXPECT_EQ(metrics.find("register=\"1696\""), std::string::npos) << "not configured";
    EXPECT_NE(metrics.find("vardex_host_link_up{cabinet=\"5156\"} 1\n"), std::string::npos);
    EXPECT_NE(metrics.find("vardex_host_poll_interval_seconds{cabinet=\"5156\"} 10\n"),
              std::string::npos);
    // The 0.004 s round falls into the 0.005 s bucket, so that bucket counts 1.
    EXPECT_NE(metrics.find("vardex_host_round_duration_seconds_bucket{cabinet=\"5156\","
                           "le=\"0.005\"} 1\n"),
              std::string::npos);
    // Every outcome has its counter, even outcomes that never happened.
    for (const char* outcome : {"completed", "not_stored", "failed", "held_off"})
        EXPECT_NE(metrics.find("vardex_host_rounds_total{cabinet=\"5156\",outcome=\"" +
                               std::string(outcome) + "\"}"),
                  std::string::npos)
            << outcome;
    EXPECT_NE(metrics.find("vardex_host_history_writes_total{cabinet=\"5156\","
                           "outcome=\"not_stored\"} 0\n"),
              std::string::npos);

    // Before any record no point is known raised: no sample.
    const SiteBoard fresh{{HostFacts{}}, false};
    EXPECT_EQ(MetricsText(fresh.Current()).find("vardex_host_alarm_point_raised{"),
              std::string::npos);
}

TEST_F(status_site, json_lists_the_raised_points_newest_first_with_their_round) {
    CabinetState cabinet;
    RoundHistory rounds;
    const auto ended = std::chrono::system_clock::now();
    for (unsigned long round = 1; round <= 3; ++round) {
        // Point 2 raised from round 1, point 5 from round 3; point 4 raised in
        // round 2 and cleared in round 3.
        std::vector<unsigned char> record(kRecordSize, 0);
        // Point 2 is raised in all three rounds, point 4 only in round 2, and point 5 from round
        // 3. Point 4 is clear again by the snapshot.
        std::vector<std::size_t> raised = {2};
        if (round == 2) raised.push_back(4);
        if (round == 3) raised.push_back(5);
        for (const std::size_t index : raised)
            StoreLE16(record.data() + RecordOffset(AlarmTable()[index].reg), 1);
        RoundReport report;
        report.round = round;
        report.outcome = RoundOutcome::Completed;
        // Round ends one second apart, so sinceMs can show which round first raised a point.
        report.ended = ended + std::chrono::seconds(round);
        report.record = record;
        // Only point 2 has a signal id, so point 5 comes out as raised but not configured.
        report.reportedIds = {{AlarmTable()[2].name, "0101003"}};
        cabinet.AddRound(report);
    }
    // Publishing again to cabinet 0 replaces the fixture's snapshot, paired here with an empty
    // round history.
    board_.Cabinet(0).Publish(cabinet.Snapshot(), rounds);
    const Json::Value status = testing::ParseJson(Get("/api/status").body);
    const Json::Value& raised = status["raised"];
    ASSERT_EQ(raised.size(), 2u) << status["raised"].toStyledString();
    // Newest first means point 5, first raised in round 3, comes before point 2, raised since
    // round 1. The cleared point 4 is not listed.
    EXPECT_EQ(raised[0]["index"], 5);
    EXPECT_EQ(raised[0]["round"], 3);
    EXPECT_EQ(raised[0]["state"], "raised, not configured");
    // firstRecord is true only for a point already raised in the first record the cabinet saw, as
    // point 2 was and point 5 was not.
    EXPECT_EQ(raised[0]["firstRecord"], false);
    EXPECT_EQ(raised[0]["unitName"], "列头柜");
    EXPECT_EQ(raised[1]["index"], 2);
    EXPECT_EQ(raised[1]["signalId"], "0101003");
    EXPECT_EQ(raised[1]["register"], AlarmTable()[2].reg);
    EXPECT_EQ(raised[1]["round"], 1);
    EXPECT_EQ(raised[1]["firstRecord"], true);
    // sinceMs is the end of the round that first raised the point, in milliseconds since the
    // system clock's epoch. Here that is round 1, ended plus one second.
    EXPECT_EQ(raised[1]["sinceMs"].asInt64(),
              std::chrono::duration_cast<std::chrono::milliseconds>(
                  (ended + std::chrono::seconds(1)).time_since_epoch())
                  .count());
}

// A site of three: "row-a" with the fixture's round, a name that is markup
// and quotes with the same round, and "row-c" whose round failed.
class status_of_a_site : public status_site {
protected:
    void SetUp() override {
        // The base SetUp fills cabinet_ and rounds_, which cabinets 0 and 1 then publish
        // unchanged.
        status_site::SetUp();
        const auto started = std::chrono::system_clock::now();
        site_ = std::make_unique<SiteBoard>(
            std::vector<HostFacts>{{"127.0.0.1:1502", 10, 5156, started, "row-a"},
                                   {"127.0.0.1:1503", 10, 5157, started, kMarkupName},
                                   {"127.0.0.1:1504", 10, 5158, started, "row-c"}},
            true);
        site_->Cabinet(0).Publish(cabinet_.Snapshot(), rounds_);
        site_->Cabinet(1).Publish(cabinet_.Snapshot(), rounds_);
        CabinetState failing;
        RoundReport failed;
        failed.round = 1;
        failed.outcome = RoundOutcome::Failed;
        failed.reason = "connection refused";
        failed.ended = std::chrono::system_clock::now();
        failing.AddRound(failed);
        RoundHistory rounds;
        // The reason goes into the history as well, and the site JSON shows it under lastRound.
        rounds.AddRound({1, RoundOutcome::Failed, 0.001, failed.ended}, failed.reason);
        site_->Cabinet(2).Publish(failing.Snapshot(), rounds);
    }
    HttpResource GetOfSite(const std::string& path, const HttpQuery& query = {}) const {
        return StatusResource(path, query, *site_);
    }

    // A name with markup, a space and double quotes, to check escaping in JSON and in metrics
    // labels.
    const std::string kMarkupName = "<img src=x onerror=alert(1)> \"row\"";
    std::unique_ptr<SiteBoard> site_;
};

TEST_F(status_of_a_site, status_is_of_the_cabinet_named_and_the_site_lists_them_all) {
    // The cabinet query picks a cabinet by its exact name. The failed cabinet shows its link as
    // lost.
    const Json::Value c = testing::ParseJson(GetOfSite("/api/status", {{"cabinet", "row-c"}}).body);
    EXPECT_EQ(c["cabinet"], "row-c");
    EXPECT_EQ(c["link"]["state"], "lost");
    EXPECT_EQ(c["host"]["peer"], "127.0.0.1:1504");
    const Json::Value b =
        testing::ParseJson(GetOfSite("/api/status", {{"cabinet", kMarkupName}}).body);
    EXPECT_EQ(b["cabinet"], kMarkupName);
    EXPECT_EQ(b["points"][0]["state"], "raised");

    // An unknown name, an empty name, a name in the wrong case and no query at all each get a
    // plain-text 404. Names match case-sensitively, and a named site has no default cabinet.
    for (const HttpQuery& query : std::vector<HttpQuery>{
             {{"cabinet", "row-d"}}, {{"cabinet", ""}}, {{"cabinet", "ROW-A"}}, {}}) {
        const HttpResource missing = GetOfSite("/api/status", query);
        EXPECT_EQ(missing.status, 404)
            << (query.empty() ? "no cabinet named" : query.begin()->second);
        EXPECT_EQ(missing.contentType, "text/plain; charset=utf-8");
    }

    const Json::Value site = testing::ParseJson(GetOfSite("/api/site").body);
    ASSERT_EQ(site["cabinets"].size(), 3u);
    EXPECT_EQ(site["cabinets"][1]["name"], kMarkupName);
    EXPECT_EQ(site["cabinets"][0]["link"]["state"], "up");
    // Raised and raisedNotConfigured are per-unit counts over five units. Only unit 0 holds a
    // raised point.
    EXPECT_EQ(site["cabinets"][0]["raised"], testing::ParseJson("[1,0,0,0,0]"));
    EXPECT_EQ(site["cabinets"][0]["raisedNotConfigured"], testing::ParseJson("[1,0,0,0,0]"));
    EXPECT_EQ(site["cabinets"][2]["lastRound"]["outcome"], "failed");
    EXPECT_EQ(site["cabinets"][2]["lastRound"]["reason"], "connection refused");
    EXPECT_EQ(site["cabinets"][2]["rounds"]["failed"], 1);
    // dataId is the third field of the cabinet's HostFacts.
    EXPECT_EQ(site["cabinets"][2]["dataId"], 5158);
}

TEST_F(status_of_a_site, every_metric_names_its_cabinet_as_the_site_file_does) {
    const std::string metrics = GetOfSite("/metrics").body;
    std::size_t samples = 0;
    std::istringstream lines(metrics);
    // Lines that are blank or start with '#' are comments, not samples. Every other line must
    // carry a cabinet label.
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        ++samples;
        EXPECT_NE(line.find("{cabinet=\""), std::string::npos) << line;
    }
    // More than 30 samples per cabinet across all three cabinets.
    EXPECT_GT(samples, 3u * 30u);
    EXPECT_NE(metrics.find("vardex_host_link_up{cabinet=\"row-c\"} 0\n"), std::string::npos);
    // In the label, the double quotes of the name are escaped with a backslash while the markup
    // stays as written.
    EXPECT_NE(metrics.find("vardex_host_link_up{cabinet=\"<img src=x onerror=alert(1)> "
                           "\\\"row\\\"\"} 1\n"),
              std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("vardex_host_alarm_point_raised{cabinet=\"row-a\",unit=\"0\","
                           "unit_name=\"列头柜\","),
              std::string::npos);
    EXPECT_EQ(metrics.find("register=\"1697\""), std::string::npos) << "a clear point";
    // When find and rfind agree, the TYPE line appears exactly once for all three cabinets.
    EXPECT_EQ(metrics.find("# TYPE vardex_host_link_up gauge"),
              metrics.rfind("# TYPE vardex_host_link_up gauge"))
        << "each family once, every cabinet's samples under it";
}

TEST(label_values, escape_what_the_format_escapes_and_nothing_else) {
    struct Case {
        std::string text;
        std::string written;
    };
    // Only double quote, backslash and newline are escaped, with newline written as backslash n.
    // Markup and UTF-8 text pass unchanged. The byte that is not UTF-8 becomes backslash-x-f-f
    // text, whose backslash is then doubled.
    for (const Case& c : std::vector<Case>{{"0101001", "0101001"},
                                           {"a\"b", "a\\\"b"},
                                           {"back\\slash", "back\\\\slash"},
                                           {"two\nlines", "two\\nlines"},
                                           {"<img src=x>", "<img src=x>"},
                                           {"空调#3 告警_风机12故障", "空调#3 告警_风机12故障"},
                                           {"\xff", "\\\\xff"}})
        EXPECT_EQ(LabelValue(c.text), c.written) << c.text;
}

}  // namespace
}  // namespace vardex::host
