/*
 * Decodes UTF-8 one sequence at a time with SequenceAt, which accepts only well-formed sequences.
 * Utf8Length and IsUtf8 stop at the first bad byte. EscapeInvalidUtf8 and Characters go on past
 * it, one byte at a time.
 */
#include "tools/common/utf8_text.h"

#include <cstddef>

namespace vardex {
namespace {

// Length of the well-formed sequence starting at text[at], decoding it into
// code; 0 when the byte there starts none.
std::size_t SequenceAt(const std::string& text, std::size_t at, char32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t min = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1f;
        min = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0f;
        min = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of text is rejected.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        // Each following byte must be a continuation byte, of the form 10xxxxxx.
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3f);
    }
    // Overlong forms fall below min: E0 80 80 decodes to 0, under 0x800, and is rejected.
    // Surrogates and values past U+10FFFF are rejected too.
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return length;
}

}  // namespace

bool IsUtf8(const std::string& text) { return Utf8Length(text) == text.size(); }

std::size_t Utf8Length(const std::string& text) {
    std::size_t at = 0;
    for (char32_t code = 0; at < text.size();) {
        const std::size_t length = SequenceAt(text, at, code);
        // The scan stops at the first bad byte, so at is where that byte stands.
        if (length == 0) break;
        at += length;
    }
    return at;
}

std::string EscapeInvalidUtf8(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const std::size_t length = SequenceAt(text, at, code);
        if (length > 0) {
            escaped.append(text, at, length);
            at += length;
            continue;
        }
        // Only the one bad byte is escaped, and scanning resumes after it: byte 0xff becomes
        // "\xff".
        const auto bad = static_cast<unsigned char>(text[at++]);
        escaped += "\\x";
        escaped.push_back(kDigits[bad >> 4]);
        escaped.push_back(kDigits[bad & 0x0f]);
    }
    return escaped;
}

std::vector<char32_t> Characters(const std::string& text) {
    std::vector<char32_t> characters;
    characters.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const std::size_t length = SequenceAt(text, at, code);
        // A stray byte becomes a lone surrogate, which no well-formed text
        // holds, so it never equals a real character.
        characters.push_back(length > 0 ? code : 0xdc00 + static_cast<unsigned char>(text[at]));
        // After a stray byte, the scan moves on by one byte only, so a following valid sequence is
        // still read whole.
        at += length > 0 ? length : 1;
    }
    return characters;
}

}  // namespace vardex
