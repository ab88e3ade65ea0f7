/*
 * Counts each round's outcome in its own counter and keeps every round's duration. Text folds
 * held-off rounds into the failed count and not-stored rounds into the completed count.
 */
#include "tools/host/round_tally.h"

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
    // Every outcome adds a duration, so the vector's size is the round count.
    seconds_.push_back(seconds);
}

std::string RoundTally::Text() const {
    std::string text = std::to_string(Rounds()) + (Rounds() == 1 ? " round: " : " rounds: ") +
                       std::to_string(Completed()) + " completed, " + std::to_string(Failed()) +
                       " failed";
    if (heldOff_ > 0) text += " (" + std::to_string(heldOff_) + " of them held off)";
    if (notStored_ > 0)
        text += ", " + std::to_string(notStored_) + (notStored_ == 1 ? " record" : " records") +
                " not stored";
    if (!seconds_.empty())
        text += "; round time median " + SecondsText(Median(seconds_)) + ", max " +
                SecondsText(*std::max_element(seconds_.begin(), seconds_.end()));
    return text;
}

std::string SecondsText(double seconds) {
    char text[32];
    // 0.0042 prints "0.004 s"; 12.34 prints "12.3 s".
    std::snprintf(text, sizeof text, seconds < 10 ? "%.3f s" : "%.1f s", seconds);
    return text;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // With an even count the two middle values are averaged: {4,1,3,2} sorts to 1,2,3,4 and gives
    // 2.5.
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace vardex::host
