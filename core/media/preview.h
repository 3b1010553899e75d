#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qb {

// A "data:image/png;base64," URL of the photo's cached or newly made preview.
Result<std::string> thumbnail(std::string_view project_path, std::string_view relative,
                              std::uint32_t width, std::uint32_t height, bool regenerate);

}  // namespace qb
