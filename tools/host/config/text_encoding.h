#pragma once

#include <string>

namespace vardex::host {

// What a text file that should be UTF-8 most likely is instead: empty when
// it is UTF-8 (a byte-order mark allowed); "UTF-16 (little-endian)" or
// "(big-endian)" by its byte-order mark or its NUL bytes; "GBK" when every
// byte outside ASCII pairs up as GBK does (the usual encoding of a Chinese
// Windows editor); else "a single-byte code page".
std::string LikelyEncoding(const std::string& bytes);

// Whether LikelyEncoding named UTF-16: no line of such a file reads as text.
bool IsUtf16Name(const std::string& encoding);

}  // namespace vardex::host
