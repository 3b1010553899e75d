#pragma once

#include <expected>
#include <string>

namespace qb {

// Every fallible core operation answers its value or the one message the editor shows.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace qb
