#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vardex {

// Whether text is well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsUtf8(const std::string& text);
// How many bytes at the start of text are well-formed UTF-8: where the
// first byte that is not stands (text.size() when none).
std::size_t Utf8Length(const std::string& text);

// text with every byte that is not part of a well-formed UTF-8 sequence
// written as the four characters \xNN (lowercase hex), so that the text can
// go into a JSON string and still say which bytes were there.
std::string EscapeInvalidUtf8(const std::string& text);

// The characters of text, one per code point; a byte that is not part of a
// well-formed sequence counts as one character of its own, equal to no
// character of well-formed text.
std::vector<char32_t> Characters(const std::string& text);

}  // namespace vardex
