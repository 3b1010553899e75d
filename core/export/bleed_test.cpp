#include "export/bleed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "export/test_support.h"

namespace qb {
namespace {

// A 2.54 cm square at 100 DPI (100 × 100 pixels), a red left half and a
// blue right half inside a 2.54 mm (10 pixel) white border, except that the
// photo's top row is green.
class Bleed : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::uint8_t> rgb(40 * 40 * 3);
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        std::uint8_t* p = rgb.data() + (y * 40 + x) * 3;
        p[0] = y == 0 ? 0 : x < 20 ? 220 : 10;
        p[1] = y == 0 ? 200 : 10;
        p[2] = y == 0 ? 0 : x < 20 ? 10 : 220;
      }
    }
    folder_.layout().border_mm = 2.54;
    folder_.add_png("photo", 40, 40, PNG_COLOR_TYPE_RGB, rgb);
    folder_.add_slot("photo", 0, 0, 1, 1);
  }

  Result<void> export_to(const std::string& name, double bleed_mm) {
    return export_with_progress(folder_.project_file().string(), folder_.project(), "L1",
                                (folder_.dir() / name).string(), 100,
                                [](const ExportProgress&) -> Result<void> { return {}; },
                                ExportOptions{0, true, bleed_mm});
  }

  testing::ProjectFolder folder_;
};

TEST_F(Bleed, GrowsEverySideByExtendingTheOutermostPixels) {
  ASSERT_TRUE(export_to("plain.png", 0));
  ASSERT_TRUE(export_to("bled.png", 5));  // 5 mm at 100 DPI: 20 pixels a side
  const auto plain = testing::read_png(folder_.dir() / "plain.png");
  const auto bled = testing::read_png(folder_.dir() / "bled.png");
  ASSERT_EQ(plain.width, 100u);
  ASSERT_EQ(bled.width, 140u);
  ASSERT_EQ(bled.height, 140u);
  // The DPI stated is the export's own.
  EXPECT_EQ(bled.ppm_x, plain.ppm_x);
  EXPECT_EQ(bled.ppm_unit, PNG_RESOLUTION_METER);
  for (std::uint32_t y = 0; y < 140; ++y) {
    for (std::uint32_t x = 0; x < 140; ++x) {
      // Every pixel shows the plain image's nearest pixel.
      const std::uint32_t sx = std::clamp<std::int64_t>(std::int64_t(x) - 20, 0, 99);
      const std::uint32_t sy = std::clamp<std::int64_t>(std::int64_t(y) - 20, 0, 99);
      ASSERT_EQ(0, std::memcmp(bled.at(x, y), plain.at(sx, sy), 3)) << x << "," << y;
    }
  }
  // With a border the bleed is border colour all round.
  EXPECT_EQ(bled.at(0, 70)[1], 255);
}

TEST_F(Bleed, WithoutABorderThePhotoRunsOutToTheTrimmedEdge) {
  folder_.layout().border_mm = 0;
  ASSERT_TRUE(export_to("bled.jpg", 1.27));  // 5 pixels a side
  ASSERT_TRUE(export_to("bled.png", 1.27));
  const auto bled = testing::read_png(folder_.dir() / "bled.png");
  ASSERT_EQ(bled.width, 110u);
  const std::uint8_t* top_left = bled.at(0, 0);
  const std::uint8_t* left = bled.at(0, 60);
  const std::uint8_t* right = bled.at(109, 60);
  EXPECT_LT(top_left[0], 60);   // the green top row, extended up and left
  EXPECT_GT(top_left[1], 150);
  EXPECT_GT(left[0], 200);       // red
  EXPECT_GT(right[2], 200);      // blue
  EXPECT_TRUE(std::filesystem::exists(folder_.dir() / "bled.jpg"));
}

TEST_F(Bleed, RefusesOutOfRangeAndTooLargeBleeds) {
  for (double mm : {-0.1, 5.01, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(export_to("x.png", mm).error(), "Bleed must be between 0 and 5 mm") << mm;
  }
  // 5 mm at 600 DPI is 118 pixels a side.
  EXPECT_EQ(bled_size(65500, 100, 118).error(), "Export dimensions exceed the 150 megapixel limit");
  EXPECT_EQ(bled_size(12300, 12300, 118).error(), "Export dimensions exceed the 150 megapixel limit");
  EXPECT_EQ(bled_size(1000, 800, 118).value(), (std::pair<std::uint32_t, std::uint32_t>{1236, 1036}));
  EXPECT_FALSE(std::filesystem::exists(folder_.dir() / "x.png"));
}

}  // namespace
}  // namespace qb
