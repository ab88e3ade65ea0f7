#pragma once

namespace vardex {

// A record this many whole seconds old is stale: value queries answer
// "数据已超时", and a set busy flag stops holding polling off. Ages are
// counted on the steady clock, so that a step of the wall clock neither
// ends the hold early nor makes fresh data stale.
constexpr long long kRecordStaleSeconds = 61;

}  // namespace vardex
