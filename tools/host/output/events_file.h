#pragma once

#include <memory>
#include <string>

#include "tools/host/output/output_stream.h"

namespace vardex::host {

// The --events file opened for appending. A run that was stopped in the
// middle of a line (a full disk stops the host exactly there) leaves a last
// line without its end; the next run's first event would be glued onto it
// and neither could be read. That cut-off line is taken out of the file and
// handed back in cutOff (empty when there was none), for the caller to keep
// as an event of its own: the file holds whole JSON lines again and no byte
// is lost. Throws std::runtime_error as OutputStream::AppendTo does.
std::unique_ptr<OutputStream> OpenEventsFile(const std::string& path, std::string& cutOff);

}  // namespace vardex::host
