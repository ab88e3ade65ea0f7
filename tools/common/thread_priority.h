#pragma once

namespace vardex {

// Lets the calling thread yield to the polling thread when the machine is
// busy: the status page's server runs on such threads.
void LowerThisThreadsPriority();

}  // namespace vardex
