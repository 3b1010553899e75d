/*
 * Turns the JSON argument text of one command call into typed C++ values, or into one finished
 * error message. The text first passes size and depth limits, then is parsed and must be an
 * object. CallArgs then reads that object by key, each getter looking up its value, checking the
 * JSON type and converting it. Required getters go through one missing-key check, while optional
 * ones treat absent and null alike. Getters keep no state between calls, so the caller's order of
 * calls decides which bad argument gets reported.
 */
#include "app/dispatch_args.h"

#include <limits>

#include "document/json_value.h"
#include "document/project_json.h"

namespace qb {

using nlohmann::json;

namespace {

// Deepest nesting of the text, counted without parsing it: brackets inside
// strings do not count. Malformed text is left to the parser to describe.
int nesting_depth(std::string_view text) {
  // Unmatched closers can push depth below zero and hide later nesting, but a parser stops at the
  // first such closer anyway. For `[[1],{}]` the result is 2.
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so `\"` does not end the string. A backslash at the very
        // end just ends the loop.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

std::unexpected<std::string> invalid_call(std::string_view command, std::string_view description) {
  return fail("invalid args for command `" + std::string(command) + "`: " + std::string(description));
}

}  // namespace

Result<void> check_call_args_limits(std::string_view command, std::string_view text) {
  if (text.size() > kMaxArgsBytes) {
    return invalid_call(command, "arguments larger than " + std::to_string(kMaxArgsBytes) + " bytes");
  }
  // The limit itself is allowed: 512 levels pass and 513 fail.
  if (nesting_depth(text) > kMaxArgsDepth) {
    return invalid_call(command, "arguments nested deeper than " + std::to_string(kMaxArgsDepth) + " levels");
  }
  return {};
}

Result<json> parse_call_args(std::string_view command, std::string_view text) {
  // The limits must be checked before json::parse, since they exist to keep oversized or deeply
  // nested text away from it.
  if (auto limits = check_call_args_limits(command, text); !limits) return std::unexpected(limits.error());
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    // The library's message opens with its own error code in brackets.
    std::string_view message = e.what();
    if (message.starts_with('[')) {
      const auto end = message.find("] ");
      if (end != std::string_view::npos) message.remove_prefix(end + 2);
    }
    return invalid_call(command, message);
  }
  if (!value.is_object()) return invalid_call(command, json_type_error(value, "an object").error());
  return value;
}

// The pointer refers into the object given to the constructor, which is held by reference and must
// outlive this CallArgs and the pointer.
const json* CallArgs::find(std::string_view key) const {
  const auto it = object_.find(std::string(key));
  return it == object_.end() ? nullptr : &*it;
}

std::unexpected<std::string> CallArgs::invalid(std::string_view key, std::string_view description) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(description));
}

// A key present with null counts as found, so it is the getter's type check that rejects it.
Result<const json*> CallArgs::required(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr) {
    return invalid(key, "command " + command_ + " missing required key " + std::string(key));
  }
  return value;
}

Result<std::string> CallArgs::string(std::string_view key) const {
  auto value = required(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return invalid(key, json_type_error(**value, "a string").error());
  return (*value)->get<std::string>();
}

Result<std::uint32_t> CallArgs::u32(std::string_view key) const {
  auto value = required(key);
  if (!value) return std::unexpected(value.error());
  // The type's maximum is passed as the bound, so the cast below cannot lose bits. u16 works the
  // same way: 70000 fails there.
  auto number = json_unsigned(**value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!number) return invalid(key, number.error());
  return static_cast<std::uint32_t>(*number);
}

Result<std::uint16_t> CallArgs::u16(std::string_view key) const {
  auto value = required(key);
  if (!value) return std::unexpected(value.error());
  auto number = json_unsigned(**value, std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!number) return invalid(key, number.error());
  return static_cast<std::uint16_t>(*number);
}

Result<bool> CallArgs::optional_bool(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr || value->is_null()) return false;
  if (!value->is_boolean()) return invalid(key, json_type_error(*value, "a boolean").error());
  return value->get<bool>();
}

// Integers are accepted and converted to double, and no range is checked, so -3 decodes.
Result<double> CallArgs::optional_number(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr || value->is_null()) return 0.0;
  if (!value->is_number()) return invalid(key, json_type_error(*value, "a number").error());
  return value->get<double>();
}

Result<std::vector<std::string>> CallArgs::strings(std::string_view key) const {
  auto value = required(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_array()) return invalid(key, json_type_error(**value, "an array").error());
  std::vector<std::string> out;
  out.reserve((*value)->size());
  for (const json& element : **value) {
    // One wrong element fails the whole list, and the message names the key but not the element's
    // position.
    if (!element.is_string()) return invalid(key, json_type_error(element, "a string").error());
    out.push_back(element.get<std::string>());
  }
  return out;
}

Result<Project> CallArgs::project(std::string_view key) const {
  auto value = required(key);
  if (!value) return std::unexpected(value.error());
  auto project = decode_project_value(**value);
  if (!project) return invalid(key, project.error());
  return project;
}

Result<std::optional<ImportTarget>> CallArgs::optional_target(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr || value->is_null()) return std::optional<ImportTarget>();
  if (!value->is_object()) return invalid(key, json_type_error(*value, "an object").error());
  ImportTarget target;
  // The table points into target, so target must stay in place until both loops are done.
  const std::pair<std::string_view, std::string*> fields[] = {{"layoutId", &target.layout_id},
                                                              {"slotId", &target.slot_id}};
  // Types of present keys first, then absent ones, as the project reader does.
  for (const auto& [name, out] : fields) {
    const auto member = value->find(std::string(name));
    // Absence is passed over here so that `{"layoutId":1}` reports the wrong type, not the missing
    // slotId. Members other than these two are ignored.
    if (member == value->end()) continue;
    if (!member->is_string()) return invalid(key, json_type_error(*member, "a string").error());
    *out = member->get<std::string>();
  }
  for (const auto& [name, out] : fields) {
    if (!value->contains(std::string(name))) return invalid(key, "missing field `" + std::string(name) + "`");
  }
  return std::optional<ImportTarget>(std::move(target));
}

Result<ChannelSend> CallArgs::channel(std::string_view key, const ChannelResolver& channels) const {
  auto value = required(key);
  if (!value) return std::unexpected(value.error());
  // Calling an empty std::function would throw, so an absent resolver becomes an ordinary argument
  // failure.
  if (!channels) return invalid(key, "no progress channel can be opened here");
  auto send = channels(**value);
  if (!send) return invalid(key, send.error());
  return send;
}

}  // namespace qb
