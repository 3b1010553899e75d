#pragma once

// The inputs from outside that the core decodes, each as one entry that takes
// arbitrary bytes. The fuzzing executables run one entry each; the replay
// test runs every saved finding through its entry in the ordinary build.
// An entry returns normally for every input: a crash, a sanitizer report or
// a broken round trip (which aborts) is a finding.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qb::fuzz {

struct Target {
  std::string_view name;
  void (*run)(std::span<const std::uint8_t> data);
};

std::span<const Target> targets();

// Null for an unknown name.
const Target* find_target(std::string_view name);

}  // namespace qb::fuzz
