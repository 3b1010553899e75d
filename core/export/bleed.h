#pragma once

#include <cstdint>
#include <utility>

#include "common/result.h"
#include "export/canvas.h"

namespace qb {

// Printers trim into the bleed; more than this only wastes paper.
constexpr double kMaxBleedMm = 5;

// 0 to kMaxBleedMm, otherwise "Bleed must be between 0 and 5 mm".
Result<void> check_bleed(double bleed_mm);

// Pixels added on each side: round(bleed_mm / 25.4 × dpi), halves away from zero.
std::uint32_t bleed_pixels(double bleed_mm, std::uint16_t dpi);

// The size of a width × height image grown by `pixels` on every side, within
// the export's limits ("Export dimensions exceed the 150 megapixel limit").
Result<std::pair<std::uint32_t, std::uint32_t>> bled_size(std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t pixels);

// `canvas` holds a width × height picture at the start of its buffer, which
// has room for the grown size; afterwards it is the grown picture, the
// picture in its middle and every bleed pixel a copy of the nearest picture
// pixel. Works in place, so a bleed costs no second canvas.
void extend_edges(Canvas& canvas, std::uint32_t width, std::uint32_t height, std::uint32_t pixels);

}  // namespace qb
