/*
 * Judges values already parsed by nlohmann::json and words the messages for those that do not fit.
 * json_unsigned either returns the number or fails; both of its failure messages take their
 * description of the value from describe_json_value, a wrong kind by way of json_type_error.
 */
#include "document/json_value.h"

#include <nlohmann/json.hpp>

#include "document/json_text.h"

namespace qb {

using nlohmann::json;

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: {
      std::string text;
      append_json_double(text, value.get<double>());
      return "floating point `" + text + "`";
    }
    case json::value_t::string: return "string " + quoted_excerpt(value.get_ref<const std::string&>());
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    case json::value_t::binary: return "binary data";
    case json::value_t::discarded: break;
  }
  return "discarded value";
}

std::unexpected<std::string> json_type_error(const json& value, std::string_view expected) {
  return fail("invalid type: " + describe_json_value(value) + ", expected " + std::string(expected));
}

Result<std::uint64_t> json_unsigned(const json& value, std::uint64_t max, std::string_view type) {
  switch (value.type()) {
    case json::value_t::number_unsigned:
      if (value.get<std::uint64_t>() <= max) return value.get<std::uint64_t>();
      break;
    case json::value_t::number_integer:
      // The sign is tested before the cast, since -1 cast to uint64_t would become
      // 18446744073709551615. A parsed `-0` is stored as a signed 0 and passes.
      if (value.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(value.get<std::int64_t>()) <= max) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
      }
      break;
    // A fraction or exponent makes the parser store a double, so `1.0` ends here as a wrong type,
    // whereas -1 is a wrong value.
    default: return json_type_error(value, type);
  }
  return fail("invalid value: " + describe_json_value(value) + ", expected " + std::string(type));
}

}  // namespace qb
