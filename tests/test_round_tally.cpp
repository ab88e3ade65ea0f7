// The summary's tally of rounds: counts by outcome, and the round time's
// median and maximum, exact for a short run and from fixed buckets after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tools/host/cabinet/round_tally.h"

namespace vardex::host {
namespace {

// One row of the table: rounds are added run by run in the listed order, each pair giving how many
// rounds take how many seconds, and text is the part of Text() expected after "; round time ".
struct MedianCase {
    const char* what;
    std::vector<std::pair<std::size_t, double>> rounds;  // how many, each taking seconds
    const char* text;
};

// The rows straddle the switch from exact to bucketed median: 100 rounds still average the middle
// two, (0.002 + 0.004) / 2 = 0.003, while 101 rounds already give a bucket bound. There the 51st
// of 40 × 0.003, 60 × 0.2 and 1 × 3.0 is 0.2, said as "at most 0.250". Past the last bound, 30 s,
// the text only says the median is over it.
TEST(round_tally, SaysTheMedianExactlyInAShortRunAndByItsBucketAfter) {
    const std::vector<MedianCase> cases = {
        {"three rounds", {{1, 0.004}, {1, 0.007}, {1, 0.002}}, "median 0.004 s, max 0.007 s"},
        {"an even count, the middle two averaged",
         {{50, 0.002}, {50, 0.004}},
         "median 0.003 s, max 0.004 s"},
        {"one round past the exact ones",
         {{40, 0.003}, {60, 0.2}, {1, 3.0}},
         "median at most 0.250 s, max 3.000 s"},
        {"a bucket bound above the slowest round",
         {{500, 0.003}},
         "median at most 0.003 s, max 0.003 s"},
        {"above the last bucket", {{150, 40.0}}, "median over 30.0 s, max 40.0 s"},
    };
    for (const MedianCase& c : cases) {
        SCOPED_TRACE(c.what);
        RoundTally tally;
        for (const auto& [count, seconds] : c.rounds)
            for (std::size_t i = 0; i < count; ++i) tally.Add(RoundOutcome::Completed, seconds);
        const std::string text = tally.Text();
        // Searched for rather than compared whole, so the outcome counts at the front of the text
        // play no part in these rows.
        EXPECT_NE(text.find("; round time " + std::string(c.text)), std::string::npos) << text;
    }
}

// However long the run, the bound said holds the true median, and the
// bucket below it does not.
TEST(round_tally, BucketMedianHoldsTheTrueMedian) {
    // A fixed seed makes every run draw the same times.
    std::mt19937 random(7);
    // Log-normal with mu -3 and sigma 2 has its median at e^-3, about 0.05 s, and most draws fall
    // between about 0.001 s and 3 s, so the medians land in different buckets.
    std::lognormal_distribution<double> seconds(-3.0, 2.0);
    // Every count is odd, so the true median is a single sample, and every count is past the
    // rounds kept exactly, so the text must give a bucket bound.
    for (const std::size_t count : {101u, 1001u, 5001u, 100001u}) {
        SCOPED_TRACE(count);
        RoundTally tally;
        std::vector<double> all;
        for (std::size_t i = 0; i < count; ++i) {
            all.push_back(seconds(random));
            tally.Add(RoundOutcome::Completed, all.back());
        }
        const double median = Median(all);
        const std::string text = tally.Text();
        const std::string lead = "median at most ";
        const std::size_t at = text.find(lead);
        ASSERT_NE(at, std::string::npos) << text;
        // strtod stops at the blank before "s", so bound is the printed number alone.
        const double bound = std::strtod(text.c_str() + at + lead.size(), nullptr);
        // The half-thousandth of slack allows for the bound being printed to three decimals.
        EXPECT_LE(median, bound + 0.0005) << text;
        // The printed bound must equal a bucket value exactly, so every bucket value has to come
        // back unchanged through three-decimal printing and strtod; the bucket below it must then
        // lie under the true median, which pins the median to one bucket.
        const auto bucket =
            std::find(kRoundSecondsBuckets.begin(), kRoundSecondsBuckets.end(), bound);
        ASSERT_NE(bucket, kRoundSecondsBuckets.end()) << text;
        // The first bucket has no lower neighbour, so only the upper check applies to it.
        if (bucket != kRoundSecondsBuckets.begin()) {
            EXPECT_GT(median, *(bucket - 1)) << text;
        }
        EXPECT_EQ(tally.Rounds(), count);
    }
}

// Failed() counts both Failed and HeldOff rounds and Completed() both Completed and NotStored
// ones, so four rounds give 2 and 2; the one NotStored round makes AllStored() false. The median
// averages the middle two of 0, 0.01, 0.01 and 0.5, giving 0.010.
TEST(round_tally, CountsEachOutcome) {
    RoundTally tally;
    tally.Add(RoundOutcome::Completed, 0.01);
    tally.Add(RoundOutcome::NotStored, 0.01);
    tally.Add(RoundOutcome::Failed, 0.5);
    tally.Add(RoundOutcome::HeldOff, 0);
    EXPECT_EQ(tally.Rounds(), 4u);
    EXPECT_EQ(tally.Completed(), 2u);
    EXPECT_EQ(tally.NotStored(), 1u);
    EXPECT_EQ(tally.Failed(), 2u);
    EXPECT_FALSE(tally.AllStored());
    EXPECT_EQ(tally.Text(),
              "4 rounds: 2 completed, 2 failed (1 of them held off), 1 record not stored; "
              "round time median 0.010 s, max 0.500 s");
}

// Round times read as printf writes them: three decimals below 10 s, one
// from there; edges of both and rounding ties included.
TEST(round_tally, SecondsTextReadsAsPrintfWritesIt) {
    // 0.0005, 0.0015 and 2.675 sit on decimal rounding ties, 9.9995 and 9.99951 may print as
    // 10.000 under %.3f, and 10, 10.05 and 10.25 check the one-decimal side, so the format switch
    // goes by the value, not by the printed text.
    std::vector<double> values = {0,      0.0004, 0.0005,  0.0015,    0.125, 1.2345,
                                  9.9994, 9.9995, 9.99951, 10,        10.05, 10.25,
                                  123.45, 86400,  1e9,     1.0 / 3.0, 2.675};
    std::mt19937 random(7);
    std::uniform_real_distribution<double> spread(0, 100);
    // Two hundred more seeded draws from 0 to 100 cover both formats, about a tenth of them below
    // 10 s.
    for (int i = 0; i < 200; ++i) values.push_back(spread(random));
    for (const double seconds : values) {
        char expected[64];
        std::snprintf(expected, sizeof expected, seconds < 10 ? "%.3f s" : "%.1f s", seconds);
        EXPECT_EQ(SecondsText(seconds), expected) << seconds;
    }
}

}  // namespace
}  // namespace vardex::host
