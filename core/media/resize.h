#pragma once

#include <cstdint>

#include "media/image.h"

namespace qb {

// The size that fits w x h within box x box: both sides times the smaller of
// box / w and box / h, rounded half away from zero, and at least 1. Smaller
// images are enlarged, so the longer side always becomes `box`.
struct Size {
  std::uint32_t width;
  std::uint32_t height;
};
Size fit_within(std::uint32_t w, std::uint32_t h, std::uint32_t box);

// Resamples to width x height with a box filter: each output pixel is the
// average of the source area it covers, partly covered source pixels counting
// by their share (which blends neighbours when enlarging). Keeps the colour
// type and depth.
Image resize_box(const Image& source, std::uint32_t width, std::uint32_t height);

}  // namespace qb
