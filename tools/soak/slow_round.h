#pragma once

#include <ostream>

namespace vardex::soak {

// One polling round against a peer that sends the answer to request
// `request` (1-59; 0: every request) one byte every `byteMs` milliseconds,
// the first byte at once. libmodbus allows 0.5 s between two bytes, so a
// peer just inside that (e.g. 400 ms) holds the round as long as it likes.
// Prints the round's time and outcome; returns 0 when the round published.
int MeasureSlowRound(int byteMs, int request, std::ostream& out);

}  // namespace vardex::soak
