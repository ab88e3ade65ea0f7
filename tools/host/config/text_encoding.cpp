/*
 * Guesses the encoding of bytes meant to be UTF-8 by testing in a fixed order. It checks for a
 * UTF-16 byte-order mark, then UTF-16 by where NUL bytes fall, then UTF-8 itself, then GBK byte
 * pairing. A single-byte code page is the last resort.
 */
#include "tools/host/config/text_encoding.h"

#include <algorithm>

#include "tools/common/utf8_text.h"

namespace vardex::host {
namespace {

const char kLittle[] = "UTF-16 (little-endian)";
const char kBig[] = "UTF-16 (big-endian)";

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// UTF-16 without a byte-order mark: ASCII text has a NUL in every other byte.
std::string Utf16ByNuls(const std::string& bytes) {
    // Only the first 4096 bytes are looked at, so a large file costs no more than a small one.
    const std::size_t sample = std::min<std::size_t>(bytes.size(), 4096);
    std::size_t even = 0;
    std::size_t odd = 0;
    for (std::size_t i = 0; i < sample; ++i)
        if (bytes[i] == '\0') ++(i % 2 == 0 ? even : odd);
    // Little-endian ASCII puts the NUL after each letter, at odd offsets: "A\0B\0" gives odd 2 of
    // sample 4, and 2 * 4 >= 4. Odd is tested first, and fewer than 4 bytes never count as UTF-16.
    if (sample >= 4 && odd * 4 >= sample) return kLittle;
    if (sample >= 4 && even * 4 >= sample) return kBig;
    return {};
}

bool IsGbk(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) continue;
        // A lead byte must be 0x81 to 0xFE and have a byte after it. That trail must be 0x40 to
        // 0xFE but not 0x7F. The trail is stepped over, so it is never read as a lead.
        if (lead == 0x80 || lead == 0xff || i + 1 == bytes.size()) return false;
        const auto trail = static_cast<unsigned char>(bytes[++i]);
        if (trail < 0x40 || trail == 0x7f || trail == 0xff) return false;
    }
    return true;
}

}  // namespace

std::string LikelyEncoding(const std::string& bytes) {
    if (StartsWith(bytes, "\xFF\xFE")) return kLittle;
    if (StartsWith(bytes, "\xFE\xFF")) return kBig;
    const std::string byNuls = Utf16ByNuls(bytes);
    if (!byNuls.empty()) return byNuls;
    // The UTF-8 byte-order mark is dropped before the check, so a marked UTF-8 file still gives
    // empty.
    if (IsUtf8(StartsWith(bytes, "\xEF\xBB\xBF") ? bytes.substr(3) : bytes)) return {};
    if (IsGbk(bytes)) return "GBK";
    return "a single-byte code page";
}

bool IsUtf16Name(const std::string& encoding) { return encoding == kLittle || encoding == kBig; }

}  // namespace vardex::host
