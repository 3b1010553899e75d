/*
 * Turns a slot's fractions of the canvas into whole-pixel rectangles, then finds how a rotated
 * photo covers the picture area. The functions share no state: place_photo takes only that area's
 * width and height. Photo sides and zoom must be non-zero, as it divides by them.
 */
#include "export/geometry.h"

#include <algorithm>
#include <cmath>

namespace qb {

namespace {

// Rounds to the nearest integer with halves away from zero. Coordinates of a
// valid slot stay far inside the int64 range.
std::int64_t round_away(double v) { return static_cast<std::int64_t>(std::round(v)); }

}  // namespace

SlotRect slot_pixel_rect(const Slot& slot, std::uint32_t width, std::uint32_t height, double b) {
  const double W = width, H = height;
  SlotRect r;
  r.x0 = std::max<std::int64_t>(round_away(slot.x * W), 0);
  r.y0 = std::max<std::int64_t>(round_away(slot.y * H), 0);
  r.x1 = std::min<std::int64_t>(round_away((slot.x + slot.w) * W), width);
  r.y1 = std::min<std::int64_t>(round_away((slot.y + slot.h) * H), height);
  const double half = b / 2;
  // With b = 10, x0 = 0 gives left = 10, a full border at the canvas rim. An inner edge at 50
  // gives 55, and a neighbour ending there stops at 45.
  r.left = static_cast<std::int64_t>(std::ceil(std::max(static_cast<double>(r.x0) + half, b)));
  r.top = static_cast<std::int64_t>(std::ceil(std::max(static_cast<double>(r.y0) + half, b)));
  r.right = std::max<std::int64_t>(
      static_cast<std::int64_t>(std::floor(std::min(static_cast<double>(r.x1) - half, W - b))), 0);
  r.bottom = std::max<std::int64_t>(
      static_cast<std::int64_t>(std::floor(std::min(static_cast<double>(r.y1) - half, H - b))), 0);
  return r;
}

Placement place_photo(const Slot& slot, std::uint32_t pw, std::uint32_t ph, std::int64_t iw,
                      std::int64_t ih) {
  const double theta = slot.rotation * 0.017453292519943295;
  Placement p;
  p.c = std::cos(theta);
  p.s = std::sin(theta);
  const double Wi = pw, Hi = ph, w = static_cast<double>(iw), h = static_cast<double>(ih);
  const double bw = std::abs(p.c) * w + std::abs(p.s) * h;
  const double bh = std::abs(p.s) * w + std::abs(p.c) * h;
  const double cover = std::max(bw / Wi, bh / Hi);
  p.scale = slot.zoom * cover;
  // Half the photo left outside the window is the pan's reach: a 200-wide photo with a 50-wide
  // window moves cx by up to 75, so pan_x = 1 gives 175.
  p.cx = Wi / 2 + slot.pan_x * std::max((Wi - bw / p.scale) / 2, 0.0);
  p.cy = Hi / 2 + slot.pan_y * std::max((Hi - bh / p.scale) / 2, 0.0);
  return p;
}

}  // namespace qb
