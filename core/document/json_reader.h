#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qb {

// A strict pull reader of JSON text for decoders that need exact positions
// and control over number forms. It never recurses, so hostile nesting cannot
// exhaust the stack. Every failure is a complete message ending in
// " at line L column C", counted from 1 in characters.
class JsonReader {
 public:
  // Containers open at once, the root included; deeper text is refused.
  static constexpr int kMaxDepth = 512;

  struct Key {
    std::string name;
    std::size_t offset = 0;  // of the opening quotation mark
  };

  explicit JsonReader(std::string_view text) : text_(text) {}

  // Refuses a leading byte-order mark; call before reading the root.
  Result<void> begin_document();
  // Fails unless only whitespace is left.
  Result<void> end_document();

  // `expected` names the wanted kind in a type error ("an object").
  Result<void> begin_object(std::string_view expected);
  // The next member's key with the colon consumed, or nullopt once the
  // closing brace has been consumed. `first` is true right after the brace.
  Result<std::optional<Key>> next_key(bool first);
  Result<void> begin_array(std::string_view expected);
  // Whether another element follows; false once "]" has been consumed.
  Result<bool> next_element(bool first);

  Result<std::string> read_string();
  Result<std::optional<std::string>> read_string_or_null();
  // A number written without fraction or exponent, 0 to 4294967295.
  Result<std::uint32_t> read_u32();
  // Any number; an integer is taken as its floating-point value.
  Result<double> read_f64();
  Result<bool> read_bool();
  // Skips one value of any kind, still checking its syntax. `open` is the
  // number of containers around the value.
  Result<void> skip_value(int open);

  // Offset of the last closing bracket consumed.
  std::size_t last_close() const { return last_close_; }
  std::unexpected<std::string> error_at(std::string_view message, std::size_t offset) const;

 private:
  struct Number {
    std::string_view text;
    bool integer = true;
    bool negative = false;
  };

  void skip_whitespace();
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  Result<std::string> parse_string();
  Result<Number> parse_number();
  Result<void> parse_literal(std::string_view word);
  // Reads the value at the current position to say what it is, then
  // answers "invalid type: <what it is>, expected <expected>".
  std::unexpected<std::string> type_error(std::string_view expected);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t last_close_ = 0;
};

}  // namespace qb
