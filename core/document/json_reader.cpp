/*
 * Reads JSON text on demand through one cursor that only moves forward over a view, so the text
 * must outlive the reader. A decoder checks the start, opens the root, alternates next_key or
 * next_element with a read or skip_value until the container closes, then calls end_document. The
 * reader does not remember which containers the caller has opened: the caller says whether a
 * member is the first and how deep a skipped value lies. Positions are plain byte offsets until a
 * failure turns one into a line and column.
 */
#include "document/json_reader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/utf8.h"
#include "document/json_text.h"

namespace qb {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Answers -1 for a character that is no hex digit, which read_unit takes as a failed escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate; parse_string refuses lone surrogates
// before it calls this. The lead byte takes the top bits and the bytes after it six bits each:
// 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Whether a number that from_chars found out of range is too large (rather
// than too small to tell from zero): the position of its first significant
// digit plus its exponent decides.
bool overflows(std::string_view text) {
  // `magnitude` becomes the power of ten just above the first significant digit: 3 for 123, 0 for
  // 0.5, -2 for 0.001. Leading zeros of the whole part do not count.
  std::size_t i = text.front() == '-' ? 1 : 0;
  long magnitude = 0;
  bool significant = false;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (text[i] != '0') significant = true;
    if (significant) ++magnitude;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i) {
      // Once a significant digit is found, further fraction digits cannot move the decimal point,
      // so only zeros ahead of it lower the magnitude.
      if (significant) continue;
      if (text[i] != '0') {
        significant = true;
      } else {
        --magnitude;
      }
    }
  }
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    // A character surely follows the exponent mark, because parse_number accepts an exponent only
    // with at least one digit.
    const bool negative = text[i] == '-';
    if (text[i] == '+' || text[i] == '-') ++i;
    for (; i < text.size(); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // 1e400 gives 1 + 400, which is above zero and so too large; 1e-400 gives 1 - 400 and is too
  // small. 0.001e400 gives -2 + 400, too large as well.
  return magnitude + exponent > 0;
}

}  // namespace

// Rescans the text from its start, a cost paid only on failure. UTF-8 continuation bytes do not
// advance the column, so a two-byte letter counts once. An offset at the end of the text is
// allowed and names the place just after the last character.
std::unexpected<std::string> JsonReader::error_at(std::string_view message, std::size_t offset) const {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return fail(std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

void JsonReader::skip_whitespace() {
  while (!at_end()) {
    const char c = peek();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

Result<void> JsonReader::begin_document() {
  if (text_.starts_with("\xEF\xBB\xBF")) return error_at("unexpected byte-order mark", 0);
  return {};
}

// Call once the root value has been read; it refuses a second value after the root, as in `{} {}`.
Result<void> JsonReader::end_document() {
  skip_whitespace();
  if (!at_end()) return error_at("trailing characters", pos_);
  return {};
}

// Expects the cursor on the opening quotation mark and leaves it after the closing one. The result
// is the decoded text, so it can be shorter than its source and can hold control characters that
// were written as escapes.
Result<std::string> JsonReader::parse_string() {
  std::string out;
  ++pos_;  // the opening quotation mark
  while (true) {
    // Plain ASCII is copied as one run; the loop stops only at a byte that needs a decision: a
    // quotation mark, a backslash, a control character or the start of a non-ASCII sequence.
    const std::size_t run = pos_;
    while (!at_end()) {
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    out.append(text_.substr(run, pos_ - run));
    if (at_end()) return error_at("EOF while parsing a string", pos_);
    const auto c = static_cast<unsigned char>(peek());
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c < 0x20) return error_at("control character (\\u0000-\\u001F) found while parsing a string", pos_);
    if (c >= 0x80) {
      const Utf8Step step = utf8_step(text_, pos_);
      if (!step.valid) return error_at("invalid UTF-8 in string", pos_);
      out.append(text_.substr(pos_, step.length));
      pos_ += step.length;
      continue;
    }
    // Keeps the place of the backslash, since the cursor has moved on by the time a bad escape is
    // noticed and the message should point at its start.
    const std::size_t escape = pos_;
    ++pos_;
    if (at_end()) return error_at("EOF while parsing a string", pos_);
    const char kind = peek();
    ++pos_;
    switch (kind) {
      case '"': out.push_back('"'); continue;
      case '\\': out.push_back('\\'); continue;
      case '/': out.push_back('/'); continue;
      case 'b': out.push_back('\b'); continue;
      case 'f': out.push_back('\f'); continue;
      case 'n': out.push_back('\n'); continue;
      case 'r': out.push_back('\r'); continue;
      case 't': out.push_back('\t'); continue;
      case 'u': break;
      default: return error_at("invalid escape", escape);
    }
    auto read_unit = [&]() -> std::optional<std::uint32_t> {
      if (pos_ + 4 > text_.size()) return std::nullopt;
      std::uint32_t unit = 0;
      for (int k = 0; k < 4; ++k) {
        const int digit = hex_value(text_[pos_ + k]);
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + static_cast<std::uint32_t>(digit);
      }
      pos_ += 4;
      return unit;
    };
    const auto unit = read_unit();
    if (!unit) return error_at("invalid escape", escape);
    std::uint32_t code = *unit;
    // A trailing surrogate is legal only as the second half of a pair, which is consumed below;
    // one met here has no leading half.
    if (code >= 0xDC00 && code <= 0xDFFF) return error_at("lone trailing surrogate in hex escape", escape);
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") return error_at("lone leading surrogate in hex escape", escape);
      pos_ += 2;
      const auto low = read_unit();
      if (!low) return error_at("invalid escape", pos_ - 2);
      if (*low < 0xDC00 || *low > 0xDFFF) return error_at("lone leading surrogate in hex escape", escape);
      code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(out, code);
  }
}

// Checks the JSON grammar and leaves conversion to the caller. The cursor must be on a minus sign
// or a digit, because the first peek does not test for the end.
Result<JsonReader::Number> JsonReader::parse_number() {
  const std::size_t start = pos_;
  Number number;
  if (peek() == '-') {
    number.negative = true;
    ++pos_;
  }
  auto digits = [&]() -> bool {
    if (at_end() || !is_digit(peek())) return false;
    while (!at_end() && is_digit(peek())) ++pos_;
    return true;
  };
  if (at_end() || !is_digit(peek())) return error_at("invalid number", pos_);
  if (peek() == '0') {
    ++pos_;
    // A leading zero must stand alone before the point or exponent: `0` and `0.5` pass, `01` is
    // refused at the 1.
    if (!at_end() && is_digit(peek())) return error_at("invalid number", pos_);
  } else {
    // The result can be ignored, as the check above has already seen a digit.
    digits();
  }
  if (!at_end() && peek() == '.') {
    number.integer = false;
    ++pos_;
    if (!digits()) return error_at("invalid number", pos_);
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    number.integer = false;
    ++pos_;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
    if (!digits()) return error_at("invalid number", pos_);
  }
  // A view into the source text, so it stays usable while the cursor moves on.
  number.text = text_.substr(start, pos_ - start);
  return number;
}

// Does not look at what follows the word. In `[nullx]` the literal passes and the next call to
// next_element refuses the x.
Result<void> JsonReader::parse_literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return error_at("invalid literal", pos_);
  pos_ += word.size();
  return {};
}

std::unexpected<std::string> JsonReader::type_error(std::string_view expected) {
  // Reading the value moves the cursor, while the message must point at where the value began. A
  // syntax error inside a string, literal or number is reported instead of the type error; for an
  // object or array only the opening bracket is looked at.
  const std::size_t start = pos_;
  if (at_end()) return error_at("EOF while parsing a value", pos_);
  std::string what;
  switch (peek()) {
    case '{': what = "object"; break;
    case '[': what = "array"; break;
    case '"': {
      auto s = parse_string();
      if (!s) return std::unexpected(s.error());
      what = "string " + quoted_excerpt(*s);
      break;
    }
    case 't':
    case 'f': {
      const std::string_view word = peek() == 't' ? "true" : "false";
      if (auto ok = parse_literal(word); !ok) return std::unexpected(ok.error());
      what = "boolean `" + std::string(word) + "`";
      break;
    }
    case 'n':
      if (auto ok = parse_literal("null"); !ok) return std::unexpected(ok.error());
      what = "null";
      break;
    default: {
      if (peek() != '-' && !is_digit(peek())) return error_at("expected value", pos_);
      auto number = parse_number();
      if (!number) return std::unexpected(number.error());
      what = std::string(number->integer ? "integer `" : "floating point `") + std::string(number->text) + "`";
    }
  }
  return error_at("invalid type: " + what + ", expected " + std::string(expected), start);
}

Result<void> JsonReader::begin_object(std::string_view expected) {
  skip_whitespace();
  if (at_end() || peek() != '{') return type_error(expected);
  ++pos_;
  return {};
}

// Accepts a closing brace before it looks for a comma, so `{}` and `{"a":1}` both end here, while
// a brace after a comma is refused. Repeated names are not detected; the caller gets each one with
// its offset and can decide.
Result<std::optional<JsonReader::Key>> JsonReader::next_key(bool first) {
  skip_whitespace();
  if (at_end()) return error_at("EOF while parsing an object", pos_);
  if (peek() == '}') {
    // Records the offset of the brace itself, then steps past it.
    last_close_ = pos_++;
    return std::nullopt;
  }
  if (!first) {
    if (peek() != ',') return error_at("expected `,` or `}`", pos_);
    ++pos_;
    skip_whitespace();
    if (at_end()) return error_at("EOF while parsing an object", pos_);
    if (peek() == '}') return error_at("trailing comma", pos_);
  }
  if (peek() != '"') return error_at("key must be a string", pos_);
  Key key;
  key.offset = pos_;
  auto name = parse_string();
  if (!name) return std::unexpected(name.error());
  key.name = std::move(*name);
  skip_whitespace();
  if (at_end()) return error_at("EOF while parsing an object", pos_);
  if (peek() != ':') return error_at("expected `:`", pos_);
  ++pos_;
  return key;
}

Result<void> JsonReader::begin_array(std::string_view expected) {
  skip_whitespace();
  if (at_end() || peek() != '[') return type_error(expected);
  ++pos_;
  return {};
}

// On true the cursor is at the next value, but that value is not checked: for `[,1]` the first
// call answers true and the read that follows refuses the comma.
Result<bool> JsonReader::next_element(bool first) {
  skip_whitespace();
  if (at_end()) return error_at("EOF while parsing an array", pos_);
  if (peek() == ']') {
    last_close_ = pos_++;
    return false;
  }
  if (!first) {
    if (peek() != ',') return error_at("expected `,` or `]`", pos_);
    ++pos_;
    skip_whitespace();
    if (at_end()) return error_at("EOF while parsing an array", pos_);
    if (peek() == ']') return error_at("trailing comma", pos_);
  }
  return true;
}

Result<std::string> JsonReader::read_string() {
  skip_whitespace();
  if (at_end() || peek() != '"') return type_error("a string");
  return parse_string();
}

Result<std::optional<std::string>> JsonReader::read_string_or_null() {
  skip_whitespace();
  if (!at_end() && peek() == 'n') {
    if (auto ok = parse_literal("null"); !ok) return std::unexpected(ok.error());
    return std::nullopt;
  }
  if (at_end() || peek() != '"') return type_error("a string or null");
  return parse_string();
}

Result<std::uint32_t> JsonReader::read_u32() {
  skip_whitespace();
  if (at_end() || (peek() != '-' && !is_digit(peek()))) return type_error("u32");
  const std::size_t start = pos_;
  auto number = parse_number();
  if (!number) return std::unexpected(number.error());
  const std::string_view text = number->text;
  // The written form decides, not the value, so `1.0` and `1e3` are refused although both are
  // whole.
  if (!number->integer) {
    return error_at("invalid type: floating point `" + std::string(text) + "`, expected u32", start);
  }
  const auto out_of_range = [&] {
    return error_at("invalid value: integer `" + std::string(text) + "`, expected u32", start);
  };
  if (number->negative) {
    // Of the negative forms only `-0` is in range, and it reads as plain zero.
    if (text != "-0") return out_of_range();
    return 0u;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Catches numbers past the 32-bit range, such as 4294967296, which from_chars reports without
  // storing a value.
  if (ec != std::errc() || end != text.data() + text.size()) return out_of_range();
  return value;
}

Result<double> JsonReader::read_f64() {
  skip_whitespace();
  if (at_end() || (peek() != '-' && !is_digit(peek()))) return type_error("f64");
  const std::size_t start = pos_;
  // The grammar check has to come first: from_chars also accepts words such as `inf` and `nan`,
  // which JSON does not have.
  auto number = parse_number();
  if (!number) return std::unexpected(number.error());
  const std::string_view text = number->text;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars gives the same error for 1e400 and 1e-400 and leaves `value` untouched, so the text
  // itself has to tell the two apart.
  if (ec == std::errc::result_out_of_range) {
    if (overflows(text)) return error_at("number out of range", start);
    // Too small to tell from zero: read it as zero, as other readers do.
    return number->negative ? -0.0 : 0.0;
  }
  if (ec != std::errc() || end != text.data() + text.size()) return error_at("invalid number", start);
  return value;
}

Result<bool> JsonReader::read_bool() {
  skip_whitespace();
  if (!at_end() && peek() == 't') {
    if (auto ok = parse_literal("true"); !ok) return std::unexpected(ok.error());
    return true;
  }
  if (!at_end() && peek() == 'f') {
    if (auto ok = parse_literal("false"); !ok) return std::unexpected(ok.error());
    return false;
  }
  return type_error("a boolean");
}

// Stands in for recursion with an explicit stack. In `[{},1]` the array is pushed, the empty
// object is pushed and popped at once, the comma asks for another value, and the bracket after the
// 1 empties the stack and ends the skip.
Result<void> JsonReader::skip_value(int open) {
  // The containers opened inside the skipped value, innermost last; true for an object.
  std::vector<bool> stack;
  while (true) {
    // A value is expected here.
    skip_whitespace();
    if (at_end()) return error_at("EOF while parsing a value", pos_);
    const char c = peek();
    bool closed_at_once = false;
    if (c == '{' || c == '[') {
      // Counts the container about to open along with those around it. With `open` at 511 one more
      // level is accepted; with 512 the first bracket is refused.
      if (open + static_cast<int>(stack.size()) + 1 > kMaxDepth) {
        return error_at("nesting deeper than " + std::to_string(kMaxDepth) + " levels", pos_);
      }
      ++pos_;
      stack.push_back(c == '{');
      if (c == '{') {
        auto key = next_key(true);
        if (!key) return std::unexpected(key.error());
        closed_at_once = !key->has_value();
      } else {
        auto more = next_element(true);
        if (!more) return std::unexpected(more.error());
        closed_at_once = !*more;
      }
      // A container with content needs its first value next, so the loop starts over. An empty one
      // is already a finished value and goes on to the closing step below.
      if (!closed_at_once) continue;
      stack.pop_back();
    } else if (c == '"') {
      if (auto s = parse_string(); !s) return std::unexpected(s.error());
    } else if (c == 't') {
      if (auto ok = parse_literal("true"); !ok) return ok;
    } else if (c == 'f') {
      if (auto ok = parse_literal("false"); !ok) return ok;
    } else if (c == 'n') {
      if (auto ok = parse_literal("null"); !ok) return ok;
    } else if (c == '-' || is_digit(c)) {
      if (auto n = parse_number(); !n) return std::unexpected(n.error());
    } else {
      return error_at("expected value", pos_);
    }
    // A value has ended: close containers until one expects another value.
    bool another = false;
    // `first` is false here because a value has just ended inside the innermost container. One
    // value can end several containers, as the 1 in `[[1]]` does.
    while (!stack.empty() && !another) {
      if (stack.back()) {
        auto key = next_key(false);
        if (!key) return std::unexpected(key.error());
        another = key->has_value();
      } else {
        auto more = next_element(false);
        if (!more) return std::unexpected(more.error());
        another = *more;
      }
      if (!another) stack.pop_back();
    }
    // With nothing left open the skipped value is complete, and the cursor stands right after it;
    // a bare number or string gets here on the first pass.
    if (stack.empty()) return {};
  }
}

}  // namespace qb
