#include "media/measure.h"

#include <gtest/gtest.h>

#include "media/decode.h"
#include "media/test_samples.h"

namespace qb {
namespace {

using qb::test::sample;

// Measuring by rows answers decode's size or leaves the file to decode;
// which files it takes is what keeps an import's memory small.
TEST(MeasureByRows, AnswersDecodesSizeForTheFilesItTakes) {
  struct Case {
    const char* sample;
    bool by_rows;
  };
  const Case cases[] = {
      {"orient-1.jpg", true},  {"orient-3.jpg", true},      {"orient-6.jpg", true},
      {"orient-8.jpg", true},  {"grey.jpg", true},          {"size-4000x3000-orient-6.jpg", true},
      {"cmyk.jpg", false},     {"truncated.jpg", false},    {"not-a-picture.jpg", false},
      {"rgb.png", false},      {"orient-6.webp", false},    {"grey.tiff", false},
  };
  for (const Case& c : cases) {
    const auto measured = measure_by_rows(sample(c.sample));
    ASSERT_EQ(measured.has_value(), c.by_rows) << c.sample;
    if (!measured) continue;
    auto image = decode(sample(c.sample));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(measured->width, image->width) << c.sample;
    EXPECT_EQ(measured->height, image->height) << c.sample;
  }
  EXPECT_FALSE(measure_by_rows(sample("missing.jpg")));
}

// The size alone comes out of the same decode: the same size after
// orientation, the same failures word for word.
TEST(DecodeSize, AnswersWhatDecodeAnswers) {
  for (const char* name : {"orient-6.jpg", "orient-7.png", "orient-5.webp", "orient-8.tiff", "cmyk.jpg", "float.tiff",
                           "size-4000x3000-orient-6.jpg", "truncated.jpg", "truncated.png", "picture.gif", "bomb.png",
                           "no-signature.dat", "missing.png"}) {
    auto size = decode_size(sample(name));
    auto image = decode(sample(name));
    ASSERT_EQ(size.has_value(), image.has_value()) << name;
    if (!image) {
      EXPECT_EQ(size.error(), image.error()) << name;
      continue;
    }
    EXPECT_EQ(size->width, image->width) << name;
    EXPECT_EQ(size->height, image->height) << name;
  }
}

}  // namespace
}  // namespace qb
