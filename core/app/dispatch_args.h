#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "common/result.h"
#include "document/project.h"
#include "media/import.h"

namespace qb {

// Limits on a call's argument text. A whole project travels in it, so the
// size bound is generous; the depth bound keeps hostile nesting from
// exhausting the stack of anything that walks the parsed value.
inline constexpr std::size_t kMaxArgsBytes = std::size_t{256} << 20;
inline constexpr int kMaxArgsDepth = 512;

// Checks a call's argument text against the limits above without parsing it.
// A failure is the complete message the caller receives. The shell's host
// services apply the same check to their own arguments.
Result<void> check_call_args_limits(std::string_view command, std::string_view text);

// Parses a call's argument text into its object. A failure is the complete
// message the caller receives.
Result<nlohmann::json> parse_call_args(std::string_view command, std::string_view text);

// Decodes the arguments of one call by key. Each failure is the complete
// message "invalid args `{key}` for command `{command}`: {description}".
class CallArgs {
 public:
  CallArgs(std::string_view command, const nlohmann::json& object) : command_(command), object_(object) {}

  Result<std::string> string(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::uint16_t> u16(std::string_view key) const;
  // Absent or null is false.
  Result<bool> optional_bool(std::string_view key) const;
  // Absent or null is 0.
  Result<double> optional_number(std::string_view key) const;
  Result<std::vector<std::string>> strings(std::string_view key) const;
  Result<Project> project(std::string_view key) const;
  // Absent or null is no target; an object needs both of its keys.
  Result<std::optional<ImportTarget>> optional_target(std::string_view key) const;
  Result<ChannelSend> channel(std::string_view key, const ChannelResolver& channels) const;

 private:
  // The value under `key`, or the missing-key failure.
  Result<const nlohmann::json*> required(std::string_view key) const;
  const nlohmann::json* find(std::string_view key) const;
  std::unexpected<std::string> invalid(std::string_view key, std::string_view description) const;

  std::string command_;
  const nlohmann::json& object_;
};

}  // namespace qb
