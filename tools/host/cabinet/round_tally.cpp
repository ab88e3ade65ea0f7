#include "tools/host/cabinet/round_tally.h"

#include <algorithm>
#include <cstdio>

namespace vardex::host {

void RoundTally::Add(RoundOutcome outcome, double seconds) {
    switch (outcome) {
        case RoundOutcome::Completed: ++completed_; break;
        case RoundOutcome::NotStored: ++notStored_; break;
        case RoundOutcome::Failed: ++failed_; break;
        case RoundOutcome::HeldOff: ++heldOff_; break;
    }
    if (rounds_ == 0 || seconds > max_) max_ = seconds;
    ++rounds_;
    const auto bucket =
        std::lower_bound(kRoundSecondsBuckets.begin(), kRoundSecondsBuckets.end(), seconds);
    ++buckets_[static_cast<std::size_t>(bucket - kRoundSecondsBuckets.begin())];
    if (rounds_ <= kExactRounds)
        exact_.push_back(seconds);
    else if (!exact_.empty())
        std::vector<double>().swap(exact_);
}

void RoundTally::Unstore() {
    if (completed_ == 0) return;
    --completed_;
    ++notStored_;
}

std::string RoundTally::MedianText() const {
    if (rounds_ <= kExactRounds) return "median " + SecondsText(Median(exact_));
    // The bucket of the upper middle round: the median is at most its bound.
    const std::size_t middle = rounds_ / 2 + 1;
    std::size_t below = 0;
    std::size_t bucket = 0;
    while ((below += buckets_[bucket]) < middle) ++bucket;
    if (bucket == kRoundSecondsBuckets.size())
        return "median over " + SecondsText(kRoundSecondsBuckets.back());
    return "median at most " + SecondsText(std::min(kRoundSecondsBuckets[bucket], max_));
}

std::string RoundTally::Text() const {
    std::string text = std::to_string(Rounds()) + (Rounds() == 1 ? " round: " : " rounds: ") +
                       std::to_string(Completed()) + " completed, " + std::to_string(Failed()) +
                       " failed";
    if (heldOff_ > 0) text += " (" + std::to_string(heldOff_) + " of them held off)";
    if (notStored_ > 0)
        text += ", " + std::to_string(notStored_) + (notStored_ == 1 ? " record" : " records") +
                " not stored";
    if (rounds_ > 0) text += "; round time " + MedianText() + ", max " + SecondsText(max_);
    return text;
}

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, seconds < 10 ? "%.3f s" : "%.1f s", seconds);
    return text;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace vardex::host
