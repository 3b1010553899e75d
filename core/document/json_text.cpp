/*
 * Writes JSON tokens by appending to a string the caller owns. Strings are escaped byte by byte,
 * with non-ASCII parts going through utf8_step so that broken input still gives valid UTF-8.
 * Numbers are taken apart into digits and an exponent, then laid out again in one of four forms.
 */
#include "document/json_text.h"

#include "common/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace qb {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const Utf8Step step = utf8_step(text, i);
      if (step.valid) out.append(text.substr(i, step.length));
      else out += kReplacementCharacter;
      i += step.length;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::string quoted_excerpt(std::string_view text) {
  constexpr std::size_t kMax = 60;
  if (text.size() <= kMax) return json_string(text);
  // Moves back from byte 60 to the start of a character, so the cut does not split one: a two-byte
  // letter at bytes 59 and 60 is dropped whole.
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string quoted = json_string(text.substr(0, cut));
  // Goes in before the closing quotation mark, so the dots stand inside the quotes.
  quoted.insert(quoted.size() - 1, "...");
  return quoted;
}

void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The scientific form of to_chars gives the shortest digits that read back
  // as the same value; they are then laid out the way a script engine prints
  // numbers, so both halves of the program agree on the text.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e_at = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_at);
  int exponent = 0;
  // from_chars does not accept a plus sign, so it is skipped; a minus sign is read as part of the
  // exponent.
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+'), sci.data() + sci.size(), exponent);

  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  const int k = static_cast<int>(digits.size());
  // For 1234.5 the digits are 12345 and the exponent is 3, so n is 4 and the point goes after the
  // 4.
  const int n = exponent + 1;  // digits before the decimal point
  if (k <= n && n <= 21) {
    out += digits;
    // Fills up to the decimal point: 1500 has the digits 15 and n = 4, so two zeros follow and the
    // text is 1500.0.
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    // For 0.0015 the exponent is -3 and n is -2, which puts two zeros between the point and 15.
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    // Written from the integer, which drops the zero padding of to_chars: e-07 becomes e-7.
    out += std::to_string(exponent < 0 ? -exponent : exponent);
  }
}

}  // namespace qb
