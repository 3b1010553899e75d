/*
 * Checks fit_within against a fixed box of 512 and resize_box on images small enough to average by
 * hand. The grey cases run through grey_row and compare whole pixel buffers, so a wrong size fails
 * as well as a wrong value. A last test covers interleaved 16-bit samples.
 */
#include "media/resize.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qb {
namespace {

TEST(FitWithin, LongerSideBecomesTheBoxAndNoSideVanishes) {
  struct Case {
    std::uint32_t w, h, fit_w, fit_h;
  };
  // For 300 x 200 the scale is 512 / 300, so the height is 341.33 and becomes 341; for 1 x 10000
  // the width is 0.05 and is raised to 1.
  const Case cases[] = {
      {4000, 3000, 512, 384}, {3000, 4000, 384, 512}, {300, 200, 512, 341}, {1, 10000, 1, 512},
      {10000, 1, 512, 1},     {512, 512, 512, 512},   {1, 1, 512, 512},     {6000, 4000, 512, 341},
      {1023, 2, 512, 1},  // 1.0009... rounds to 1
      {1025, 3, 512, 1},  // 1.4985... rounds to 1
      {1024, 3, 512, 2},  // exactly 1.5 rounds away from zero
  };
  for (const Case& c : cases) {
    const Size s = fit_within(c.w, c.h, 512);
    EXPECT_EQ(s.width, c.fit_w) << c.w << " x " << c.h;
    EXPECT_EQ(s.height, c.fit_h) << c.w << " x " << c.h;
  }
}

Image grey_row(std::vector<std::uint8_t> values) {
  Image im;
  im.width = static_cast<std::uint32_t>(values.size());
  im.height = 1;
  im.color = ColorType::grey;
  im.pixels = std::move(values);
  return im;
}

// Each output pixel averages the source area it covers, partly covered
// pixels by their share; enlarging blends the neighbours it straddles.
TEST(ResizeBox, AveragesTheCoveredArea) {
  struct Case {
    std::vector<std::uint8_t> source;
    std::vector<std::uint8_t> expected;
  };
  // In the second row, (0 + 90 + 255) / 3 = 115. In the fourth, the middle output takes equal
  // parts of 0 and 255, and 127.5 rounds up to 128.
  const Case cases[] = {
      {{0, 0, 255, 255}, {0, 255}},
      {{0, 90, 255}, {115}},
      {{0, 255}, {0, 0, 255, 255}},
      {{0, 255}, {0, 128, 255}},     // the middle output straddles both halves
      {{0, 30, 60}, {10, 50}},       // 1.5 source pixels each: 0 + 30/2, 30/2 + 60
      {{7}, {7, 7, 7}},
  };
  for (const Case& c : cases) {
    const Image out = resize_box(grey_row(c.source), static_cast<std::uint32_t>(c.expected.size()), 1);
    EXPECT_EQ(out.pixels, c.expected);
  }
}

TEST(ResizeBox, SixteenBitSamplesKeepTheirDepthAndChannels) {
  Image im;
  im.width = 2;
  im.height = 2;
  im.color = ColorType::grey_alpha;
  im.bit_depth = 16;
  // Grey and alpha alternate, so the grey samples are 0, 65535, 1000 and 3000.
  const std::uint16_t samples[] = {0, 65535, 65535, 65535, 1000, 0, 3000, 0};
  im.pixels.resize(sizeof samples);
  std::memcpy(im.pixels.data(), samples, sizeof samples);
  const Image out = resize_box(im, 1, 1);
  ASSERT_EQ(out.bit_depth, 16);
  ASSERT_EQ(out.pixels.size(), 4u);
  std::uint16_t got[2];
  std::memcpy(got, out.pixels.data(), 4);
  // Adding 2 before dividing by 4 rounds to nearest: 69537 / 4 gives 17384.
  EXPECT_EQ(got[0], (0 + 65535 + 1000 + 3000 + 2) / 4);
  EXPECT_EQ(got[1], (65535 * 2 + 2) / 4);
}

}  // namespace
}  // namespace qb
