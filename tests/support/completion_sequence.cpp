/*
 * Walks the recorded host calls in order, opening a completion at each SendSP and closing it at
 * SaveDeviceHistory; digital checks, analog checks and batches in between go to the open one. The
 * first call out of place stops the walk, sets broken and returns the completions closed so far.
 * Call kinds not tested here are passed over.
 */
#include "tests/support/completion_sequence.h"

namespace vardex::testing {

CompletionSequence SplitIntoCompletions(const std::vector<HostCall>& calls) {
    CompletionSequence sequence;
    std::optional<SeenCompletion> open;
    // Returns a copy of sequence with broken set, so each error is a single return.
    const auto broken = [&sequence](const std::string& what) {
        sequence.broken = what;
        return sequence;
    };
    for (const HostCall& call : calls) {
        if (const auto* publication = std::get_if<SendSP>(&call)) {
            if (open) return broken("a publication inside another completion");
            open = SeenCompletion{};
            open->publication = *publication;
        } else if (const auto* check = std::get_if<CheckThresholdBool>(&call)) {
            if (!open) return broken("a check outside a completion");
            open->alarmIdVersions.insert(check->alarmId.empty() ? '?' : check->alarmId[0]);
        } else if (std::holds_alternative<CheckThreshold>(call)) {
            if (!open) return broken("an analog check outside a completion");
            ++open->analogChecks;
        } else if (const auto* batch = std::get_if<BatchCheckThreshold>(&call)) {
            if (!open) return broken("a batch outside a completion");
            // A second batch in one completion replaces the first one's count.
            open->batchRules = batch->rules.size();
        } else if (const auto* history = std::get_if<SaveDeviceHistory>(&call)) {
            if (!open) return broken("a history record without a publication");
            open->stored = history->record;
            sequence.completions.push_back(std::move(*open));
            open.reset();
        }
    }
    if (open) return broken("a completion without its history record");
    return sequence;
}

}  // namespace vardex::testing
