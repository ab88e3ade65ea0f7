#pragma once

// Everything the host framework declares is part of the host's interface:
// plugins are built with hidden visibility and must still see these symbols.
#define HMQ_API __attribute__((visibility("default")))
