#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "media/image.h"

namespace qb {

// A PNG stream of the image, in its own colour type and depth, compressed for
// speed rather than size. Fails with libpng's text.
Result<std::vector<std::uint8_t>> encode_preview_png(const Image& image);

}  // namespace qb
