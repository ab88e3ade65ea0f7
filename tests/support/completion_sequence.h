#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/host_calls.h"

namespace vardex::testing {

// One round completion as the host saw it: the record published and what
// followed it up to its history record.
struct SeenCompletion {
    SendSP publication;
    std::vector<unsigned char> stored;  // the history record
    // The first character of each digital check's alarm id ('?' for an
    // empty one): the version of the settings the check ran with.
    std::set<char> alarmIdVersions;
    std::size_t analogChecks = 0;  // CheckThreshold calls
    std::optional<std::size_t> batchRules;  // the rules its batch carried
};

// The calls a host saw, split into completions, which must come one after
// another. `broken` names the first call out of place (a publication inside
// another completion, a check, batch or history record outside one, a
// completion left without its history record); the completions before it
// are kept.
struct CompletionSequence {
    std::vector<SeenCompletion> completions;
    std::string broken;
};

CompletionSequence SplitIntoCompletions(const std::vector<HostCall>& calls);

}  // namespace vardex::testing
