/*
 * Reads UTF-8 one step at a time. The validator and the lossy converter both walk their text by
 * adding the length that utf8_step returns, so they agree on where a broken sequence ends. That
 * length is at least one, which is what makes both loops finish.
 */
#include "common/utf8.h"

#include <cstdint>

namespace qb {

Utf8Step utf8_step(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) return {1, true};
  // Length of the sequence and the allowed range of its second byte, which
  // rules out overlong forms, surrogates and code points past U+10FFFF.
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead == 0xE0) length = 3, low = 0xA0;
  else if (lead == 0xED) length = 3, high = 0x9F;
  else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
  else if (lead == 0xF0) length = 4, low = 0x90;
  else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
  else if (lead == 0xF4) length = 4, high = 0x8F;
  if (length == 0) return {1, false};

  // Counts the bytes that fit, lead included. For E2 82 41 the third byte fails, so the answer is
  // length 2, not valid: one replacement covers E2 82 and the next step starts at the intact 41.
  std::size_t good = 1;
  while (good < length && i + good < text.size()) {
    const std::uint8_t c = byte(i + good);
    const bool ok = good == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    if (!ok) break;
    ++good;
  }
  return {good, good == length};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = utf8_step(text, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = utf8_step(bytes, i);
    if (step.valid) out.append(bytes.substr(i, step.length));
    else out += kReplacementCharacter;
    i += step.length;
  }
  return out;
}

}  // namespace qb
