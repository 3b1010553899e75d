/*
 * Turns a decoded image upright by copying its pixels into a new buffer in the order its EXIF
 * orientation asks for. apply_orientation walks the upright rows, asks source_of where the first
 * two pixels of each come from, and hands their distance to copy_row as the stride. That is enough
 * because each orientation maps an upright row onto a straight line of stored pixels, along a row
 * or a column, forwards or backwards.
 */
#include <cstring>

#include "media/codec.h"

namespace qb {

namespace {

struct Point {
  std::int64_t x, y;
};

// Where the upright pixel (x, y) comes from in the stored image of size
// sw x sh.
Point source_of(int orientation, std::int64_t x, std::int64_t y, std::int64_t sw, std::int64_t sh) {
  // From 5 on the axes trade places: upright x runs along a stored column, so x is mirrored
  // against sh and y against sw.
  switch (orientation) {
    case 2: return {sw - 1 - x, y};
    case 3: return {sw - 1 - x, sh - 1 - y};
    case 4: return {x, sh - 1 - y};
    case 5: return {y, x};
    case 6: return {y, sh - 1 - x};
    case 7: return {sw - 1 - y, sh - 1 - x};
    case 8: return {sw - 1 - y, x};
    default: return {x, y};
  }
}

// Copies one upright row whose source pixels lie `step` bytes apart; a fixed
// pixel size lets the copy compile to plain loads and stores.
template <std::size_t B>
void copy_row(std::uint8_t* dst, const std::uint8_t* src, std::ptrdiff_t step, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i, dst += B, src += step) std::memcpy(dst, src, B);
}

void copy_row(std::size_t bpp, std::uint8_t* dst, const std::uint8_t* src, std::ptrdiff_t step,
              std::uint32_t count) {
  switch (bpp) {
    case 1: return copy_row<1>(dst, src, step, count);
    case 2: return copy_row<2>(dst, src, step, count);
    case 3: return copy_row<3>(dst, src, step, count);
    case 4: return copy_row<4>(dst, src, step, count);
    case 6: return copy_row<6>(dst, src, step, count);
    case 8: return copy_row<8>(dst, src, step, count);
  }
  for (std::uint32_t i = 0; i < count; ++i, dst += bpp, src += step) std::memcpy(dst, src, bpp);
}

}  // namespace

void apply_orientation(Image& image, int orientation) {
  // Orientation 1 and unknown values leave the image as it is; an empty image has no first pixel
  // to locate.
  if (orientation < 2 || orientation > 8 || image.width == 0 || image.height == 0) return;
  const std::int64_t sw = image.width, sh = image.height;
  const bool swap = orientation >= 5;
  const std::uint32_t ow = swap ? image.height : image.width;
  const std::uint32_t oh = swap ? image.width : image.height;
  const std::size_t bpp = image.bytes_per_pixel();
  const auto src_row = static_cast<std::ptrdiff_t>(sw * static_cast<std::int64_t>(bpp));
  const auto offset = [&](Point p) { return p.y * src_row + p.x * static_cast<std::ptrdiff_t>(bpp); };

  std::vector<std::uint8_t> out(image.pixels.size());
  for (std::uint32_t y = 0; y < oh; ++y) {
    const std::ptrdiff_t first = offset(source_of(orientation, 0, y, sw, sh));
    // For a stored 4 x 3 image with orientation 6, row 0 starts at stored (0, 2), 8 pixels in, and
    // steps by -4 pixels. A row of one pixel has no neighbour to measure.
    const std::ptrdiff_t step = ow > 1 ? offset(source_of(orientation, 1, y, sw, sh)) - first : 0;
    copy_row(bpp, out.data() + std::size_t{y} * ow * bpp, image.pixels.data() + first, step, ow);
  }
  image.pixels = std::move(out);
  image.width = ow;
  image.height = oh;
}

}  // namespace qb
