/*
 * Tests the face detector on real and made pictures, then the JSON text, then the whole path from
 * a project's photo to its kept answer. Small helpers build the pictures: plain canvases, pasted,
 * mirrored and 16-bit copies, so that the place of the face is known by arithmetic. The detector
 * tests compare boxes within tolerances, while the tests of kept answers compare text exactly.
 * Those use a fixture that copies a photo into a temporary project and works out the names of the
 * preview and the kept file the way the code under test does.
 */
#include "media/faces.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "media/decode.h"
#include "media/resize.h"
#include "media/test_people.h"
#include "storage/digest.h"
#include "storage/test_support.h"

namespace qb {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using qb::test::people_photo;
using qb::testing::has_staging_file;
using qb::testing::read_file;
using qb::testing::TempDir;
using qb::testing::write_file;

// What the detector sees: the picture as its preview, within 512 x 512.
Image preview_of(const Image& image) {
  // A 1536 x 512 panorama shrinks to a third, about 512 x 171, so its 92-pixel face is some 31
  // pixels wide when the detector gets it, still above the 24-pixel floor for frontal faces.
  const Size size = fit_within(image.width, image.height, 512);
  return resize_box(image, size.width, size.height);
}

// ASSERT macros need a function returning void, so a failed decode is recorded with EXPECT and an
// empty image is handed on.
Image photo(const std::string& name) {
  auto image = decode(people_photo(name));
  EXPECT_TRUE(image) << image.error();
  return image ? *image : Image{};
}

Image canvas(std::uint32_t w, std::uint32_t h, std::uint8_t grey) {
  Image out{w, h, ColorType::rgb, 8, {}};
  // The same byte in all three channels makes a neutral grey; row_bytes already works here because
  // size, colour type and depth were set first.
  out.pixels.assign(out.row_bytes() * h, grey);
  return out;
}

// Copies an 8-bit RGB picture into another with its top-left corner at (x, y).
Image pasted(Image onto, const Image& picture, std::uint32_t x, std::uint32_t y) {
  // Rows are copied one at a time because the two pictures differ in row length. The picture must
  // fit inside the target at (x, y); nothing here checks that.
  for (std::uint32_t row = 0; row < picture.height; ++row)
    std::memcpy(onto.pixels.data() + (y + row) * onto.row_bytes() + x * 3,
                picture.pixels.data() + row * picture.row_bytes(), picture.row_bytes());
  return onto;
}

Image mirrored(Image image) {
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::uint8_t* row = image.pixels.data() + y * image.row_bytes();
    // Each pixel in the left half trades places with its counterpart, channel by channel, so the
    // colours keep their order. With an odd width the middle column stays put. Three bytes a pixel
    // are assumed.
    for (std::uint32_t x = 0; x < image.width / 2; ++x)
      for (int c = 0; c < 3; ++c) std::swap(row[x * 3 + c], row[(image.width - 1 - x) * 3 + c]);
  }
  return image;
}

// The same picture with 16-bit samples, as a 16-bit TIFF or PNG decodes.
Image widened(const Image& image) {
  Image out{image.width, image.height, image.color, 16, {}};
  out.pixels.resize(image.pixels.size() * 2);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    // Multiplying by 257 repeats the byte in both halves, so the full range is kept: 255 becomes
    // 65535 and 128 becomes 32896.
    const std::uint16_t v = static_cast<std::uint16_t>(image.pixels[i] * 257);
    std::memcpy(out.pixels.data() + 2 * i, &v, 2);
  }
  return out;
}

// The astronaut's face, in the 512 x 512 photograph, is about 92 pixels wide
// with its centre near (224, 113).
constexpr double kFaceX = 224, kFaceY = 113, kFaceSide = 92;

TEST(FindFaces, FindsTheOneFaceWhereverThePhotoPutsIt) {
  const Image astronaut = photo("astronaut.png");
  // The expected coordinates hold only at this size, and the pasting and mirroring helpers rely on
  // three channels.
  ASSERT_EQ(astronaut.width, 512u);
  ASSERT_EQ(astronaut.color, ColorType::rgb);
  struct Case {
    const char* what;
    std::function<Image()> make;
    double cx, cy, side_w, side_h;  // expected, in pixels of the made picture
    std::uint32_t w, h;
  };
  // The expected centre moves with the picture: mirroring puts it at x = 512 - 224 = 288, and
  // pasting at 1024 puts it at 1248.
  const Case cases[] = {
      {"as photographed", [&] { return astronaut; }, kFaceX, kFaceY, kFaceSide, kFaceSide, 512, 512},
      {"mirrored", [&] { return mirrored(astronaut); }, 512 - kFaceX, kFaceY, kFaceSide, kFaceSide, 512, 512},
      {"with 16-bit samples", [&] { return widened(astronaut); }, kFaceX, kFaceY, kFaceSide, kFaceSide, 512, 512},
      {"at the right end of a panorama", [&] { return pasted(canvas(1536, 512, 128), astronaut, 1024, 0); },
       1024 + kFaceX, kFaceY, kFaceSide, kFaceSide, 1536, 512},
      {"at the foot of a tall portrait", [&] { return pasted(canvas(512, 1280, 90), astronaut, 0, 768); }, kFaceX,
       768 + kFaceY, kFaceSide, kFaceSide, 512, 1280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto found = find_faces(preview_of(c.make()));
    ASSERT_TRUE(found) << found.error();
    // This has to stop the test on failure, since the first face is read straight after.
    ASSERT_EQ(found->faces.size(), 1u) << faces_json(*found);
    const PhotoBox& f = found->faces[0];
    // Fractions are scaled by the made picture's size, not the preview's, so the expected pixels
    // hold whatever the reduction. The centre may be off by 23 pixels, and the sides may lie
    // between about 55 and 138.
    EXPECT_NEAR((f.x + f.w / 2) * c.w, c.cx, 0.25 * kFaceSide);
    EXPECT_NEAR((f.y + f.h / 2) * c.h, c.cy, 0.25 * kFaceSide);
    EXPECT_GT(f.w * c.w, 0.6 * c.side_w);
    EXPECT_LT(f.w * c.w, 1.5 * c.side_w);
    EXPECT_GT(f.h * c.h, 0.6 * c.side_h);
    EXPECT_LT(f.h * c.h, 1.5 * c.side_h);
  }
}

TEST(FindFaces, FindsNoFaceInPhotosWithoutPeople) {
  // A cup of coffee, a cat's face and a rocket on its pad.
  for (const char* name : {"coffee.png", "chelsea.png", "rocket.jpg"}) {
    SCOPED_TRACE(name);
    auto found = find_faces(preview_of(photo(name)));
    // Finding nobody is a success with an empty list, not an error.
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->faces.empty()) << faces_json(*found);
  }
}

TEST(FindFaces, TheSalientBoxHoldsWhatStandsOut) {
  // A busy patch on a plain ground, in one corner and then another.
  std::mt19937 noise(7);
  struct Patch {
    std::uint32_t x, y;
  };
  for (const Patch p : {Patch{420, 40}, Patch{60, 250}}) {
    // The generator runs on from one patch to the next, so the second has different noise, yet its
    // fixed seed makes each run alike.
    Image image = canvas(600, 400, 120);
    for (std::uint32_t y = p.y; y < p.y + 100; ++y)
      for (std::uint32_t x = p.x; x < p.x + 100; ++x)
        for (int c = 0; c < 3; ++c) image.pixels[y * image.row_bytes() + x * 3 + c] = noise() & 0xff;
    auto found = find_faces(image);
    ASSERT_TRUE(found) << found.error();
    const PhotoBox& s = found->salient;
    const double cx = (s.x + s.w / 2) * 600, cy = (s.y + s.h / 2) * 400;
    // The patch centres are (470, 90) and (110, 300). Being 360 pixels apart across, they cannot
    // both be matched by one fixed box at a tolerance of 60.
    EXPECT_NEAR(cx, p.x + 50, 60) << faces_json(*found);
    EXPECT_NEAR(cy, p.y + 50, 60) << faces_json(*found);
  }
}

TEST(FindFaces, AnyPictureGivesABoxInsideIt) {
  // Extreme shapes and flat colour: nothing stands out in these, yet the salient box must still be
  // finite and have some area.
  const Image pictures[] = {canvas(1, 1, 0), canvas(3000, 2, 255), canvas(2, 900, 40), canvas(64, 64, 200)};
  for (const Image& picture : pictures) {
    auto found = find_faces(picture);
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->faces.empty());
    const PhotoBox& s = found->salient;
    for (double v : {s.x, s.y, s.w, s.h}) EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(s.x, 0);
    EXPECT_GE(s.y, 0);
    // The small allowance is for rounding when two doubles are added.
    EXPECT_LE(s.x + s.w, 1 + 1e-9);
    EXPECT_LE(s.y + s.h, 1 + 1e-9);
    EXPECT_GT(s.w * s.h, 0);
  }
  EXPECT_EQ(find_faces(Image{}).error(), "Cannot find faces in an empty image");
}

TEST(FindFaces, TheAnswerIsCompactFractions) {
  // The inputs cover rounding (0.123456 to 0.1235), whole numbers padded to four decimals, and
  // values beyond either end of the range.
  FaceFinding f{{{0.1, 0.2, 0.3, 0.4}, {0.123456, 0, 1, 0.5}}, {0, 0.25, 1.5, -0.1}};
  EXPECT_EQ(faces_json(f), R"({"faces":[[0.1000,0.2000,0.3000,0.4000],[0.1235,0.0000,1.0000,0.5000]],)"
                           R"("salient":[0.0000,0.2500,1.0000,0.0000]})");
}

struct PhotoFacesTest : ::testing::Test {
  // Declared first because the members below are initialised from it, in order of declaration.
  TempDir dir;
  std::string project = (dir / "album.quiltbox").string();
  stdfs::path previews = dir / "Media" / ".quiltbox-previews";
  std::string relative = "Media/astronaut.png";

  void SetUp() override {
    stdfs::create_directory(dir / "Media");
    stdfs::copy_file(people_photo("astronaut.png"), dir / relative);
  }
  // Worked out afresh at each call, because the name depends on the photo file as it is now. The
  // photo must exist, as the result is dereferenced unchecked.
  std::string preview_file() { return *preview_name(relative, dir / relative, 512, 512); }
  stdfs::path kept_file() {
    const std::string png = preview_file();
    return previews / (png.substr(0, png.size() - 4) + ".faces.json");
  }
};

TEST_F(PhotoFacesTest, FindsFacesOnThePreviewAndKeepsThemBesideIt) {
  auto answer = photo_faces(project, relative, 512, 512);
  ASSERT_TRUE(answer) << answer.error();
  const json doc = json::parse(*answer);
  ASSERT_EQ(doc["faces"].size(), 1u);
  const double cx = (doc["faces"][0][0].get<double>() + doc["faces"][0][2].get<double>() / 2) * 512;
  EXPECT_NEAR(cx, kFaceX, 0.25 * kFaceSide);
  // The preview it was found on is the one the page shows.
  EXPECT_TRUE(stdfs::is_regular_file(previews / preview_file()));
  EXPECT_EQ(read_file(kept_file()), *answer);
  EXPECT_FALSE(has_staging_file(previews));

  // Kept faces are answered as they are.
  const std::string other = R"({"faces":[],"salient":[0.1,0.1,0.2,0.2]})";
  // The planted answer has no faces, unlike the detector's, so getting it back shows that the kept
  // file was used.
  write_file(kept_file(), other);
  EXPECT_EQ(photo_faces(project, relative, 512, 512).value_or(""), other);
}

TEST_F(PhotoFacesTest, AKeptFileOfAnotherShapeIsFoundAgain) {
  auto first = photo_faces(project, relative, 512, 512);
  ASSERT_TRUE(first) << first.error();
  // In turn: an empty file, cut-off JSON, a number above 1, a box of three numbers, an object for
  // the list, an extra key, and an array at the top.
  for (const std::string bad : {"", "{", R"({"faces":[[0,0,2,1]],"salient":[0,0,1,1]})",
                                R"({"faces":[],"salient":[0,0,1]})", R"({"faces":{},"salient":[0,0,1,1]})",
                                R"({"faces":[],"salient":[0,0,1,1],"x":1})", "[]"}) {
    SCOPED_TRACE(bad);
    write_file(kept_file(), bad);
    EXPECT_EQ(photo_faces(project, relative, 512, 512).value_or(""), *first);
    // The kept file is whole again after each round, so every bad text is tried from the same
    // state.
    EXPECT_EQ(read_file(kept_file()), *first);
  }
}

TEST_F(PhotoFacesTest, AChangedPhotoGetsFacesOfItsOwn) {
  ASSERT_TRUE(photo_faces(project, relative, 512, 512));
  // Taken before the photo is swapped, since afterwards the same call would give another name.
  const stdfs::path before = kept_file();
  // Another photo under the same name: the preview key changes with the file.
  stdfs::remove(dir / relative);
  stdfs::copy_file(people_photo("coffee.png"), dir / relative);
  auto answer = photo_faces(project, relative, 600, 400);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(json::parse(*answer)["faces"].empty());
  // The old photo's answer stays on disk, and the new one does not overwrite it.
  EXPECT_TRUE(stdfs::exists(before));
  EXPECT_NE(read_file(before), *answer);
}

TEST_F(PhotoFacesTest, FailuresAreTheMediaAndPreviewMessages) {
  // Errors from opening the media and making the preview are passed on with no prefix, so their
  // exact texts are expected.
  EXPECT_EQ(photo_faces(project, "Media/none.png", 512, 512).error(),
            "Missing media Media/none.png: No such file or directory");
  EXPECT_EQ(photo_faces(project, "../x.png", 512, 512).error(), "Invalid media path");
  // A recorded size the photo no longer has stops the preview, and with it the faces.
  EXPECT_EQ(photo_faces(project, relative, 500, 512).error(), "Image dimensions have changed: " + relative);
  EXPECT_FALSE(stdfs::exists(kept_file()));
}

}  // namespace
}  // namespace qb
