#pragma once

#include <vector>

#include "tools/host/output/output_stream.h"
#include "tools/host/run/stop_signals.h"

namespace vardex::host {

// While this object lives, SIGHUP opens the output files anew, the way
// logrotate expects of a program whose file it has moved: the host writes
// on into a fresh file under the old name. One line on the console says
// which files were opened again, or why one could not be (it is then
// written on where it was).
class ReopenOnHangup {
public:
    ReopenOnHangup(StopSignals& signals, OutputStream& console, std::vector<OutputStream*> files);
    ~ReopenOnHangup();

    ReopenOnHangup(const ReopenOnHangup&) = delete;
    ReopenOnHangup& operator=(const ReopenOnHangup&) = delete;

private:
    void Reopen();

    StopSignals& signals_;
    OutputStream& console_;
    std::vector<OutputStream*> files_;
};

}  // namespace vardex::host
