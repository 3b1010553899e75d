#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qb {

// The one reading of UTF-8 in the core. Overlong forms, surrogates and
// values above U+10FFFF are not valid.

// What starts at `text[i]` (i < text.size()): a valid character of `length`
// bytes, or the longest start of one that breaks off (at least one byte),
// which a reader replaces by one U+FFFD.
struct Utf8Step {
  std::size_t length = 1;
  bool valid = false;
};
Utf8Step utf8_step(std::string_view text, std::size_t i);

bool is_valid_utf8(std::string_view text);

// `bytes` as UTF-8 text, each broken sequence replaced by U+FFFD. File names
// that are not UTF-8 are shown and stored this way; the bytes themselves
// still name the file.
std::string utf8_lossy(std::string_view bytes);

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace qb
