/*
 * Checks that paint_picture gives byte-identical canvases with and without its shortcut for
 * unrotated photos, over three generated photos and four zoom and pan settings.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "export/canvas.h"
#include "export/geometry.h"
#include "common/pool.h"
#include "export/sample.h"

namespace qb {
namespace {

// The fixed seed makes each photo the same on every run. Random bytes fill the alpha channel too,
// so the flattening onto the border is exercised.
Image random_photo(std::uint32_t w, std::uint32_t h, ColorType color, std::uint8_t depth, unsigned seed) {
  Image img;
  img.width = w, img.height = h, img.color = color, img.bit_depth = depth;
  img.pixels.resize(img.row_bytes() * h);
  std::mt19937 rng(seed);
  for (auto& b : img.pixels) b = std::uint8_t(rng());
  return img;
}

// The shortcut for unrotated photos must give exactly the pixels of the
// general sampling, whatever the zoom, pan, area shape and photo format.
TEST(PaintPicture, UnrotatedShortcutMatchesTheGeneralSampling) {
  // A wide, a tall and a square photo, which between them cover no alpha, alpha, and 16-bit
  // samples.
  const Image photos[] = {random_photo(37, 23, ColorType::rgb, 8, 1), random_photo(40, 61, ColorType::rgba, 8, 2),
                          random_photo(19, 19, ColorType::grey_alpha, 16, 3)};
  struct Setting {
    double zoom, pan_x, pan_y;
  } settings[] = {{1, 0, 0}, {1.37, -1, 0.25}, {3, 0.6, -1}, {1, 1, 1}};
  Slot slot;
  slot.x = 0, slot.y = 0, slot.w = 1, slot.h = 1;
  WorkerPool pool(3);
  for (const Image& photo : photos) {
    for (const Setting& st : settings) {
      slot.zoom = st.zoom, slot.pan_x = st.pan_x, slot.pan_y = st.pan_y;
      Canvas a = *allocate_canvas(83, 47), b = *allocate_canvas(83, 47);
      // The comparison below spans the whole canvas, including pixels outside the slot's area that
      // are not painted, so both canvases must start out equal.
      std::memset(a.data.get(), 0, a.row_bytes() * a.height);
      std::memset(b.data.get(), 0, b.row_bytes() * b.height);
      const SlotRect rect = slot_pixel_rect(slot, 83, 47, 3.3);
      auto none = [](std::int64_t) -> Result<void> { return {}; };
      // The two calls differ only in the last argument, so a mismatch points at the shortcut.
      ASSERT_TRUE(paint_picture(a, rect, slot, photo, Rgb{9, 99, 199}, pool, none, true));
      ASSERT_TRUE(paint_picture(b, rect, slot, photo, Rgb{9, 99, 199}, pool, none, false));
      EXPECT_EQ(0, std::memcmp(a.data.get(), b.data.get(), a.row_bytes() * a.height))
          << photo.width << "x" << photo.height << " zoom " << st.zoom << " pan " << st.pan_x << "," << st.pan_y;
    }
  }
}

}  // namespace
}  // namespace qb
