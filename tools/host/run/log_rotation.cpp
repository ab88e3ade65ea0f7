/*
 * Hooks SIGHUP to reopening the host's output files for as long as this object lives. The
 * constructor registers Reopen as the hangup callback on the shared StopSignals, and the
 * destructor clears it, so the callback never outlives the object it captures.
 */
#include "tools/host/run/log_rotation.h"

#include <string>

namespace vardex::host {

ReopenOnHangup::ReopenOnHangup(StopSignals& signals, OutputStream& console,
                               std::vector<OutputStream*> files)
    : signals_(signals), console_(console), files_(std::move(files)) {
    signals_.SetOnHangup([this] { Reopen(); });
}

ReopenOnHangup::~ReopenOnHangup() { signals_.SetOnHangup(nullptr); }

void ReopenOnHangup::Reopen() {
    std::string reopened;
    for (OutputStream* file : files_) {
        std::string reason;
        if (file->Reopen(reason)) {
            reopened += (reopened.empty() ? "" : ", ") + file->Path();
            continue;
        }
        // A file that cannot be reopened does not end the loop: the files after it are still
        // tried, and the summary line still follows.
        console_.WriteLine("vardex-host: SIGHUP: cannot open " + file->Path() +
                           " again: " + reason + "; writing on to the file it had");
    }
    console_.WriteLine("vardex-host: SIGHUP: " + (reopened.empty()
                                                      ? std::string("no output file to open again")
                                                      : "opened again: " + reopened));
}

}  // namespace vardex::host
