#pragma once

#include <string>

namespace vardex::host {

// What a JSON file a person wrote (a configuration, a site file) may hold
// that a lax reading would take without a word.

// Throws std::runtime_error, one line led by named ("site s.json"), when
// text is not UTF-8 (a file saved as GBK, a name holding the byte 0xff):
// where the first byte that is not stands, and what the file looks like.
void RequireUtf8(const std::string& text, const std::string& named);

// jsoncpp's errors when the first is a member given twice in one object
// (rejectDupKeys), said as "line 2, column 3: member \"name\" is given
// twice in one object: give it once"; empty for any other error.
std::string RepeatedMember(const std::string& errors);

}  // namespace vardex::host
