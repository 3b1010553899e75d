#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qb {

// Appends `text` as a quoted JSON string. Only the quotation mark, the
// backslash and control characters are escaped; other characters, non-ASCII
// ones too, are copied as they are. A broken UTF-8 sequence is written as
// U+FFFD (see utf8_lossy), so the output always reads back.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// A string as messages quote it: a JSON string, cut with "..." when long.
std::string quoted_excerpt(std::string_view text);

// Appends the shortest decimal text that reads back as `value`. Whole values
// keep a fractional part ("18.0"); magnitudes below 1e-6 or from 1e21 take
// exponent form ("1e-7", "1e+21"). JSON has no form for NaN or infinity:
// those are written as null.
void append_json_double(std::string& out, double value);

}  // namespace qb
