/*
 * Counts rounds by outcome and keeps their times. Each timed round adds one to a bucket of
 * kRoundSecondsBuckets. The exact times are kept only for the first kExactRounds; after that, the
 * median is bounded from the buckets. Unstore moves a count from completed to not stored without
 * touching times.
 */
#include "tools/host/cabinet/round_tally.h"

#include <algorithm>
#include <charconv>

namespace vardex::host {

void RoundTally::Add(RoundOutcome outcome, double seconds) {
    ++byOutcome_[static_cast<std::size_t>(outcome)];
    ++rounds_;
    if (outcome == RoundOutcome::Unfinished) return;
    const std::size_t timed = Timed();
    // The first timed round sets max_ whatever its value.
    if (timed == 1 || seconds > max_) max_ = seconds;
    secondsSum_ += seconds;
    const auto bucket =
        std::lower_bound(kRoundSecondsBuckets.begin(), kRoundSecondsBuckets.end(), seconds);
    ++buckets_[static_cast<std::size_t>(bucket - kRoundSecondsBuckets.begin())];
    if (timed <= kExactRounds)
        exact_.push_back(seconds);
    else if (!exact_.empty())
        std::vector<double>().swap(exact_);
}

void RoundTally::Unstore() {
    std::size_t& completed = byOutcome_[static_cast<std::size_t>(RoundOutcome::Completed)];
    // Nothing to move when no round is counted completed, so no count drops below zero.
    if (completed == 0) return;
    --completed;
    ++byOutcome_[static_cast<std::size_t>(RoundOutcome::NotStored)];
}

std::size_t RoundTally::AtMost(std::size_t bucket) const {
    std::size_t total = 0;
    for (std::size_t i = 0; i <= bucket && i < buckets_.size(); ++i) total += buckets_[i];
    return total;
}

std::string RoundTally::MedianText() const {
    const std::size_t timed = Timed();
    if (timed <= kExactRounds) return "median " + SecondsText(Median(exact_));
    // The bucket of the upper middle round: the median is at most its bound.
    const std::size_t middle = timed / 2 + 1;
    std::size_t below = 0;
    std::size_t bucket = 0;
    while ((below += buckets_[bucket]) < middle) ++bucket;
    if (bucket == kRoundSecondsBuckets.size())
        return "median over " + SecondsText(kRoundSecondsBuckets.back());
    // No round took longer than max_, so the bucket's bound is capped by it.
    return "median at most " + SecondsText(std::min(kRoundSecondsBuckets[bucket], max_));
}

std::string RoundTally::Text() const {
    std::string text = std::to_string(Rounds()) + (Rounds() == 1 ? " round: " : " rounds: ") +
                       std::to_string(Completed()) + " completed, " + std::to_string(Failed()) +
                       " failed";
    const std::size_t heldOff = Count(RoundOutcome::HeldOff);
    if (heldOff > 0) text += " (" + std::to_string(heldOff) + " of them held off)";
    if (Unfinished() > 0) text += ", " + std::to_string(Unfinished()) + " left unfinished";
    const std::size_t notStored = NotStored();
    if (notStored > 0)
        text += ", " + std::to_string(notStored) + (notStored == 1 ? " record" : " records") +
                " not stored";
    if (Timed() > 0) text += "; round time " + MedianText() + ", max " + SecondsText(max_);
    return text;
}
std::string SecondsText(double seconds) {
    // As printf's "%.3f s" ("%.1f s" from 10 s), without its format parsing:
    // a site writes one a round per cabinet.
    char text[352];  // the longest double in fixed notation, and " s"
    const auto [end, error] = std::to_chars(text, text + sizeof text - 2, seconds,
                                            std::chars_format::fixed, seconds < 10 ? 3 : 1);
    if (error != std::errc()) return "? s";
    return std::string(text, end) + " s";
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // An even count averages the two middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives 2.5.
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace vardex::host
