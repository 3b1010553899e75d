/*
 * Copies well-formed UTF-8 through unchanged and puts one replacement character in place of each
 * broken piece. Each pass of the loop takes one character or one broken piece from the front, and
 * always advances by at least one byte.
 */
#include "media/utf8_lossy.h"

#include <cstdint>

namespace qb {

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte, which
    // rules out overlong forms, surrogates and code points past U+10FFFF.
    std::size_t length = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) length = 2;
    else if (b == 0xE0) length = 3, lo = 0xA0;
    else if (b == 0xED) length = 3, hi = 0x9F;
    else if (b >= 0xE1 && b <= 0xEF) length = 3;
    else if (b == 0xF0) length = 4, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) length = 4;
    else if (b == 0xF4) length = 4, hi = 0x8F;

    // Counts the leading bytes that still form a valid prefix; 0 means the byte cannot start a
    // sequence, such as 0x80 or 0xFF.
    std::size_t good = length == 0 ? 0 : 1;
    while (good > 0 && good < length && i + good < bytes.size()) {
      const auto c = static_cast<std::uint8_t>(bytes[i + good]);
      const bool ok = good == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
      ++good;
    }
    if (length != 0 && good == length) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += kReplacement;
      // The byte that broke the sequence is not skipped but looked at afresh: E2 82 41 gives one
      // replacement, then "A".
      i += good == 0 ? 1 : good;
    }
  }
  return out;
}

}  // namespace qb
