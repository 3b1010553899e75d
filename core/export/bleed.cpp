/*
 * Turns a bleed in millimetres into a pixel margin and grows a picture by it inside its own
 * buffer. The range check belongs before the conversion, and the grown size must be accepted
 * before extend_edges runs, which checks nothing itself and needs a picture of at least one pixel.
 * Rows are spread out from the bottom up, and the top margin is copied last.
 */
#include "export/bleed.h"

#include <cmath>
#include <cstring>

namespace qb {

namespace {

// Both limits apply to the grown size, bleed included.
constexpr std::uint64_t kMaxSide = 65535;
constexpr std::uint64_t kMaxPixels = 150'000'000;

// Repeats the first and last pixel of a grown row's middle over its margins.
void fill_margins(std::uint8_t* row, std::uint32_t width, std::uint32_t pixels) {
  const std::uint8_t* first = row + std::size_t{pixels} * 3;
  // Index of the last picture pixel; a width of 0 would point before the picture.
  const std::uint8_t* last = row + (std::size_t{pixels} + width - 1) * 3;
  std::uint8_t* right = row + (std::size_t{pixels} + width) * 3;
  for (std::uint32_t i = 0; i < pixels; ++i) {
    std::memcpy(row + std::size_t{i} * 3, first, 3);
    std::memcpy(right + std::size_t{i} * 3, last, 3);
  }
}

}  // namespace

Result<void> check_bleed(double bleed_mm) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(bleed_mm >= 0 && bleed_mm <= kMaxBleedMm)) return fail("Bleed must be between 0 and 5 mm");
  return {};
}

std::uint32_t bleed_pixels(double bleed_mm, std::uint16_t dpi) {
  // 5 mm at 100 DPI gives 19.69, so 20 pixels. A negative or NaN bleed would make the cast
  // undefined.
  return static_cast<std::uint32_t>(std::round(bleed_mm / 25.4 * dpi));
}

Result<std::pair<std::uint32_t, std::uint32_t>> bled_size(std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t pixels) {
  // Widened first, so the sums cannot wrap.
  const std::uint64_t w = std::uint64_t{width} + 2 * std::uint64_t{pixels};
  const std::uint64_t h = std::uint64_t{height} + 2 * std::uint64_t{pixels};
  // The side tests come first and keep the product small: 12300 + 2 × 118 = 12536 passes them, but
  // its square is over 157 million.
  if (w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) return fail("Export dimensions exceed the 150 megapixel limit");
  return std::pair{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

void extend_edges(Canvas& canvas, std::uint32_t width, std::uint32_t height, std::uint32_t pixels) {
  const std::size_t inner = std::size_t{width} * 3;
  const std::size_t grown = std::size_t{width + 2 * pixels} * 3;
  std::uint8_t* data = canvas.data.get();
  canvas.width = width + 2 * pixels;
  canvas.height = height + 2 * pixels;
  // From the bottom up, every grown row lies at or above the bytes of the
  // picture rows still to be read, so nothing is overwritten before it is copied.
  const std::uint8_t* last_row = data + (height - 1) * inner;
  // Runs before the picture rows move, while the last row is still in its old place.
  for (std::uint32_t y = canvas.height; y-- > pixels + height;) {
    std::memcpy(data + y * grown + std::size_t{pixels} * 3, last_row, inner);
    fill_margins(data + y * grown, width, pixels);
  }
  for (std::uint32_t y = pixels + height; y-- > pixels;) {
    // Without a bleed, source and target are the same bytes, which memmove allows and memcpy does
    // not.
    std::memmove(data + y * grown + std::size_t{pixels} * 3, data + (y - pixels) * inner, inner);
    fill_margins(data + y * grown, width, pixels);
  }
  // Copies a finished row, side margins included, which also fills the corners.
  for (std::uint32_t y = 0; y < pixels; ++y) std::memcpy(data + y * grown, data + std::size_t{pixels} * grown, grown);
}

}  // namespace qb
