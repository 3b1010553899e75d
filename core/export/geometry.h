#pragma once

#include <cstdint>

#include "document/project.h"

namespace qb {

// A slot's pixels on a W × H export: the outer rectangle it clears and the
// picture area inside half a border that its photo fills. Bounds are
// half-open and already clamped to the canvas.
struct SlotRect {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;

  bool outer_empty() const { return !(x0 < x1 && y0 < y1); }
  bool picture_empty() const { return !(left < right && top < bottom); }
};

// b is the border width in pixels, unrounded.
SlotRect slot_pixel_rect(const Slot& slot, std::uint32_t width, std::uint32_t height, double b);

// How a photo of pw × ph pixels is sampled into an iw × ih picture area:
// (cx, cy) is the photo point shown at the area's centre and scale the
// canvas pixels per photo pixel.
struct Placement {
  double c = 1, s = 0;
  double scale = 1;
  double cx = 0, cy = 0;
};

Placement place_photo(const Slot& slot, std::uint32_t pw, std::uint32_t ph, std::int64_t iw,
                      std::int64_t ih);

}  // namespace qb
