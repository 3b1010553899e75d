#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace qb {

// What a parsed value is, as messages name it: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"abc\"", "array", "object".
std::string describe_json_value(const nlohmann::json& value);

// "invalid type: <what value is>, expected <expected>".
std::unexpected<std::string> json_type_error(const nlohmann::json& value, std::string_view expected);

// An integer from 0 to `max` written without fraction or exponent. `type`
// names the range in messages ("u32", "u16"): "invalid value: integer `-1`,
// expected u16" or "invalid type: floating point `1.5`, expected u16".
Result<std::uint64_t> json_unsigned(const nlohmann::json& value, std::uint64_t max, std::string_view type);

}  // namespace qb
