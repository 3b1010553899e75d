#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "export/export.h"
#include "export/test_support.h"
#include "media/test_samples.h"
#include "storage/digest.h"
#include "storage/fs.h"

namespace qb {
namespace {

using testing::ProjectFolder;
using testing::PngFile;
using testing::read_png;
using testing::solid_rgb;

struct Px {
  int r, g, b;
  bool operator==(const Px&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Px& p) { return os << "(" << p.r << "," << p.g << "," << p.b << ")"; }

Px at(const PngFile& png, std::uint32_t x, std::uint32_t y) {
  const auto* p = png.at(x, y);
  return {p[0], p[1], p[2]};
}

constexpr Px kWhite{255, 255, 255}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

using Phase = ExportProgress::Phase;
std::vector<std::uint64_t> rendering_counts(const std::vector<ExportProgress>& progress) {
  std::vector<std::uint64_t> out;
  for (const auto& p : progress) {
    if (p.phase == Phase::rendering) out.push_back(p.completed);
  }
  return out;
}

TEST(Export, BordersAndGapsAreWholePixelsRoundedOutwards) {
  // 10 × 5 cm at 300 DPI is 1181 × 591; a 5 mm border is 59.055 pixels.
  ProjectFolder f;
  f.layout().width_cm = 10;
  f.layout().height_cm = 5;
  f.layout().border_mm = 5;
  f.layout().border_color = "#ffffff";
  f.add_png("red", 4, 4, PNG_COLOR_TYPE_RGB, solid_rgb(4, 4, 255, 0, 0));
  f.add_png("blue", 4, 4, PNG_COLOR_TYPE_RGB, solid_rgb(4, 4, 0, 0, 255));
  f.add_slot("red", 0, 0, 0.5, 1);
  f.add_slot("blue", 0.5, 0, 0.5, 1);
  ASSERT_TRUE(f.export_to("out.png", 300)) << f.export_to("out.png", 300).error();
  const PngFile png = read_png(f.dir() / "out.png");
  ASSERT_EQ(png.width, 1181u);
  ASSERT_EQ(png.height, 591u);
  EXPECT_EQ(png.color, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(png.bit_depth, 8);
  EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE);
  EXPECT_EQ(png.ppm_x, 11811u);
  EXPECT_EQ(png.ppm_y, 11811u);
  EXPECT_EQ(png.ppm_unit, PNG_RESOLUTION_METER);
  // Left slot: picture from column 60 to 560; right slot from 621 to 1120.
  const std::pair<std::uint32_t, Px> row[] = {{59, kWhite},  {60, kRed},  {560, kRed},   {561, kWhite},
                                              {620, kWhite}, {621, kBlue}, {1120, kBlue}, {1121, kWhite}};
  for (auto [x, want] : row) EXPECT_EQ(at(png, x, 300), want) << "x " << x;
  EXPECT_EQ(at(png, 300, 59), kWhite);
  EXPECT_EQ(at(png, 300, 60), kRed);
  EXPECT_EQ(at(png, 300, 530), kRed);
  EXPECT_EQ(at(png, 300, 531), kWhite);
  EXPECT_EQ((std::set<std::string>{"Media", "out.png", "p.quiltbox"}), testing::names_in(f.dir()));
}

// A 300 × 200 photo of three 100-column bands (red, green, blue) in a 60 × 60
// area: cover 0.3, so 200 photo columns fill the area and pan picks which.
TEST(Export, CoverCropFollowsPan) {
  std::vector<std::uint8_t> bands;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 300; ++x) {
      bands.insert(bands.end(), {std::uint8_t(x < 100 ? 255 : 0), std::uint8_t(x >= 100 && x < 200 ? 255 : 0),
                                 std::uint8_t(x >= 200 ? 255 : 0)});
    }
  }
  struct Case {
    double pan_x, pan_y;
    int red, green, blue;  // columns of each, left to right
  } cases[] = {{-1, 0, 30, 30, 0}, {0, 0, 15, 30, 15}, {1, 0, 0, 30, 30}, {0, 1, 15, 30, 15}, {0, -1, 15, 30, 15}};
  ProjectFolder f;
  f.layout().width_cm = 1.524;  // 60 pixels at 100 DPI
  f.layout().height_cm = 1.524;
  f.add_png("bands", 300, 200, PNG_COLOR_TYPE_RGB, bands);
  Slot& s = f.add_slot("bands", 0, 0, 1, 1);
  for (const auto& c : cases) {
    s.pan_x = c.pan_x, s.pan_y = c.pan_y;
    ASSERT_TRUE(f.export_to("out.png", 100));
    const PngFile png = read_png(f.dir() / "out.png");
    ASSERT_EQ(png.width, 60u);
    for (std::uint32_t y : {0u, 31u, 59u}) {
      for (std::uint32_t x = 0; x < 60; ++x) {
        const Px want = int(x) < c.red ? kRed : int(x) < c.red + c.green ? kGreen : kBlue;
        ASSERT_EQ(at(png, x, y), want) << "pan " << c.pan_x << "," << c.pan_y << " at " << x << "," << y;
      }
    }
  }
}

TEST(Export, RotationNinetyTurnsTheTopEdgeDownTheRightSide) {
  // 40 × 40, top 8 rows red, the rest blue.
  std::vector<std::uint8_t> photo;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) photo.insert(photo.end(), {std::uint8_t(y < 8 ? 255 : 0), 0, std::uint8_t(y < 8 ? 0 : 255)});
  }
  ProjectFolder f;
  f.layout().width_cm = 1.524;
  f.layout().height_cm = 1.524;
  f.add_png("top", 40, 40, PNG_COLOR_TYPE_RGB, photo);
  f.add_slot("top", 0, 0, 1, 1).rotation = 90;
  ASSERT_TRUE(f.export_to("out.png", 100));
  const PngFile png = read_png(f.dir() / "out.png");
  // At scale 1.5 the 8 red photo rows become the rightmost 12 columns, two
  // of them mixed with blue by the bilinear sampling.
  for (std::uint32_t y : {0u, 30u, 59u}) {
    EXPECT_EQ(at(png, 59, y), kRed) << y;
    EXPECT_EQ(at(png, 49, y), kRed) << y;
    EXPECT_GT(at(png, 48, y).r, at(png, 48, y).b) << y;
    EXPECT_LT(at(png, 47, y).r, at(png, 47, y).b) << y;
    EXPECT_EQ(at(png, 46, y), kBlue) << y;
    EXPECT_EQ(at(png, 0, y), kBlue) << y;
  }
}

TEST(Export, TransparencyIsFlattenedOntoTheBorderColour) {
  // A photo the size of its area maps pixel to pixel, so no sample is mixed
  // with a neighbour: left half fully transparent, right half alpha 128 blue.
  std::vector<std::uint8_t> photo;
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 60; ++x) photo.insert(photo.end(), {0, 0, 255, std::uint8_t(x < 30 ? 0 : 128)});
  }
  ProjectFolder f;
  f.layout().width_cm = 1.524;
  f.layout().height_cm = 1.524;
  f.layout().border_color = "#FF8000";
  f.add_png("glass", 60, 60, PNG_COLOR_TYPE_RGBA, photo);
  f.add_slot("glass", 0, 0, 1, 1);
  ASSERT_TRUE(f.export_to("out.png", 100));
  const PngFile png = read_png(f.dir() / "out.png");
  EXPECT_EQ(at(png, 0, 0), (Px{255, 128, 0}));
  EXPECT_EQ(at(png, 29, 59), (Px{255, 128, 0}));
  // 128/255 of blue over 127/255 of the border: 127, 63.75 and 128 before rounding.
  EXPECT_EQ(at(png, 30, 0), (Px{127, 64, 128}));
  EXPECT_EQ(at(png, 59, 59), (Px{127, 64, 128}));
}

TEST(Export, PhotoSampleFormatsArePaintedAsRgb) {
  // Pixel-to-pixel mapping again: the canvas shows the photo's own values.
  struct Case {
    int color, depth;
    std::vector<std::uint8_t> pixel;  // one photo pixel, repeated
    Px want;
  } cases[] = {
      {PNG_COLOR_TYPE_GRAY, 8, {77}, {77, 77, 77}},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 8, {77, 255}, {77, 77, 77}},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 8, {77, 0}, {10, 20, 30}},
      {PNG_COLOR_TYPE_RGB, 16, {0x12, 0x12, 0x80, 0x80, 0xfe, 0xfe}, {0x12, 0x80, 0xfe}},
      {PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 255}, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    ProjectFolder f;
    f.layout().border_color = "#0a141e";
    std::vector<std::uint8_t> photo;
    for (int i = 0; i < 100 * 100; ++i) photo.insert(photo.end(), c.pixel.begin(), c.pixel.end());
    f.add_png("p", 100, 100, c.color, photo, c.depth);
    f.add_slot("p", 0, 0, 1, 1);
    ASSERT_TRUE(f.export_to("out.png", 100));
    const PngFile png = read_png(f.dir() / "out.png");
    EXPECT_EQ(at(png, 0, 0), c.want) << "colour type " << c.color << " depth " << c.depth;
    EXPECT_EQ(at(png, 99, 99), c.want) << "colour type " << c.color << " depth " << c.depth;
  }
}

TEST(Export, LaterSlotsCoverEarlierOnesWithTheirMargin) {
  // 100 × 100 at 100 DPI with a 2.64 mm border: 10.39 pixels.
  ProjectFolder f;
  f.layout().border_mm = 2.64;
  f.layout().border_color = "#000000";
  f.add_png("red", 8, 8, PNG_COLOR_TYPE_RGB, solid_rgb(8, 8, 255, 0, 0));
  f.add_png("green", 8, 8, PNG_COLOR_TYPE_RGB, solid_rgb(8, 8, 0, 255, 0));
  f.add_slot("red", 0, 0, 1, 1);             // picture 11..88
  f.add_slot("green", 0.5, 0.5, 0.5, 0.5);   // outer 50..99, picture 56..88
  f.add_slot(std::nullopt, 0, 0, 0.3, 0.3);  // empty: outer 0..29, all border
  ASSERT_TRUE(f.export_to("out.png", 100));
  const PngFile png = read_png(f.dir() / "out.png");
  const Px black{0, 0, 0};
  const std::tuple<std::uint32_t, std::uint32_t, Px> probes[] = {
      {10, 50, black}, {11, 50, kRed},  {49, 60, kRed},   {50, 60, black},  // green's margin over red
      {55, 60, black}, {56, 60, kGreen}, {88, 88, kGreen}, {89, 88, black},
      {29, 29, black}, {15, 15, black}, {30, 15, kRed},  // the empty slot cleared the red
  };
  for (auto [x, y, want] : probes) EXPECT_EQ(at(png, x, y), want) << x << "," << y;
  // The red area's 78 rows report once, after 64 of them.
  EXPECT_EQ(rendering_counts(f.progress), (std::vector<std::uint64_t>{0, 820, 1000, 2000, 3000}));
  EXPECT_EQ(f.progress.back().phase, Phase::encoding);
}

// Rows are compressed while later photos are still being decoded; a later
// slot reaching back into rows of an earlier band must hold them back.
TEST(Export, RowsAreEncodedOnlyOnceNoLaterSlotTouchesThem) {
  ProjectFolder f;
  f.layout().width_cm = 15.24;  // 600 × 600 at 100 DPI: several deflate blocks and JPEG strips
  f.layout().height_cm = 15.24;
  f.layout().border_color = "#000000";
  const Px yellow{255, 255, 0};
  f.add_png("red", 8, 8, PNG_COLOR_TYPE_RGB, solid_rgb(8, 8, 255, 0, 0));
  f.add_png("green", 8, 8, PNG_COLOR_TYPE_RGB, solid_rgb(8, 8, 0, 255, 0));
  f.add_png("blue", 8, 8, PNG_COLOR_TYPE_RGB, solid_rgb(8, 8, 0, 0, 255));
  f.add_png("yellow", 8, 8, PNG_COLOR_TYPE_RGB, solid_rgb(8, 8, 255, 255, 0));
  f.add_slot("red", 0, 0, 1, 1.0 / 3);
  f.add_slot("green", 0, 1.0 / 3, 1, 1.0 / 3);
  f.add_slot("blue", 0, 2.0 / 3, 1, 1.0 / 3);
  f.add_slot("yellow", 0.25, 0.05, 0.5, 0.9);  // back over all three bands
  for (unsigned threads : {1u, 4u}) {
    ASSERT_TRUE(f.export_to("out.png", 100, threads));
    const PngFile png = read_png(f.dir() / "out.png");
    const std::tuple<std::uint32_t, std::uint32_t, Px> probes[] = {
        {10, 10, kRed},   {300, 10, kRed},   {300, 30, yellow}, {300, 299, yellow}, {300, 569, yellow},
        {10, 299, kGreen}, {599, 399, kGreen}, {10, 599, kBlue}, {300, 570, kBlue},  {149, 300, kGreen},
        {150, 300, yellow}};
    for (auto [x, y, want] : probes) EXPECT_EQ(at(png, x, y), want) << x << "," << y << ", " << threads;
  }
}

TEST(Export, ProgressCountsThousandthsOfSlots) {
  ProjectFolder f;  // 100 × 100 at 100 DPI, no border
  f.add_png("p", 10, 10, PNG_COLOR_TYPE_RGB, solid_rgb(10, 10, 1, 2, 3));
  f.add_slot(std::nullopt, 0, 0, 1, 1);
  f.add_slot("p", 0, 0, 1, 1);     // 100 rows: after 64
  f.add_slot("p", 0, 0, 1, 0.64);  // exactly 64 rows: the last row sends nothing
  f.add_slot("p", 0, 0, 0.004, 0.004);  // no pixels at all, still read and counted
  ASSERT_TRUE(f.export_to("out.png", 100));
  EXPECT_EQ(rendering_counts(f.progress), (std::vector<std::uint64_t>{0, 1000, 1640, 2000, 3000, 4000}));
  for (std::size_t i = 0; i + 1 < f.progress.size(); ++i) EXPECT_EQ(f.progress[i].total, 4000u);
  ASSERT_EQ(f.progress.back().phase, Phase::encoding);

  ProjectFolder empty;  // no slots: a border-coloured image, "encoding" alone
  empty.layout().border_color = "#123456";
  ASSERT_TRUE(empty.export_to("out.png", 100));
  ASSERT_EQ(empty.progress.size(), 1u);
  EXPECT_EQ(empty.progress[0].phase, Phase::encoding);
  const PngFile png = read_png(empty.dir() / "out.png");
  ASSERT_EQ(png.width, 100u);
  EXPECT_EQ(at(png, 0, 0), (Px{0x12, 0x34, 0x56}));
  EXPECT_EQ(at(png, 99, 99), (Px{0x12, 0x34, 0x56}));
}

// An existing output that every failing export must leave as it was.
void expect_untouched(const ProjectFolder& f) {
  EXPECT_EQ(testing::read_file(f.dir() / "out.png"), "previous");
  EXPECT_FALSE(testing::has_staging_file(f.dir()));
}

TEST(Export, FailuresLeaveTheOutputAsItWas) {
  ProjectFolder f;
  f.add_png("p", 10, 10, PNG_COLOR_TYPE_RGB, solid_rgb(10, 10, 1, 2, 3));
  f.add_png("q", 10, 10, PNG_COLOR_TYPE_RGB, solid_rgb(10, 10, 1, 2, 3));
  f.add_slot("p", 0, 0, 0.004, 0.004);  // an empty picture area does not skip the checks
  testing::write_file(f.dir() / "out.png", "previous");

  f.project().assets[0].width = 11;
  EXPECT_EQ(f.export_to("out.png", 100).error(), "Image dimensions have changed: Media/p.png");
  expect_untouched(f);
  f.project().assets[0].width = 10;

  f.layout().slots[0].asset_id = "q";
  std::filesystem::remove(f.dir() / "Media" / "q.png");
  EXPECT_TRUE(f.export_to("out.png", 100).error().starts_with("Missing media Media/q.png: "));
  expect_untouched(f);

  testing::write_file(f.dir() / "Media" / "q.png", "not a photo");
  auto garbage = f.export_to("out.png", 100);
  ASSERT_FALSE(garbage);
  EXPECT_FALSE(garbage.error().empty());
  expect_untouched(f);

  f.layout().slots[0].asset_id = "p";
  auto closed = export_with_progress(f.project_file().string(), f.project(), "L1", (f.dir() / "out.png").string(),
                                     100, [](const ExportProgress&) -> Result<void> { return fail("channel closed"); });
  EXPECT_EQ(closed.error(), "Cannot report export progress: channel closed");
  expect_untouched(f);
}

TEST(Export, AJpegWithTooManyScansIsRefusedOnEitherPath) {
  for (bool stream : {true, false}) {
    ProjectFolder f;
    std::filesystem::copy_file(test::sample("scans-rgb.jpg"), f.dir() / "Media" / "s.jpg");
    f.project().assets.push_back(Asset{"s", "s.jpg", "Media/s.jpg", 16, 12});
    f.add_slot("s", 0, 0, 1, 1);
    testing::write_file(f.dir() / "out.png", "previous");
    auto result = f.export_to("out.png", 100, 0, stream);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Cannot decode image: the JPEG has more than 64 scans, the most a photo may have");
    expect_untouched(f);
  }
}

// A photo shown in several slots is opened and decoded once per export
// (a progressive file can take seconds each time), and the picture is the
// one separate copies of the photo give.
int g_photo_opens = 0;

TEST(Export, APhotoInSeveralSlotsIsDecodedOnce) {
  struct Restore {
    ~Restore() { fs::ops() = fs::system_ops(); }
  } restore;
  fs::ops().open_read_at = [](int dir, const char* name) {
    if (std::string_view(name).starts_with("a")) ++g_photo_opens;
    return fs::system_ops().open_read_at(dir, name);
  };
  std::vector<std::uint8_t> ramp;
  for (int i = 0; i < 40 * 30; ++i) ramp.insert(ramp.end(), {std::uint8_t(i * 7), std::uint8_t(i / 5), 90});
  // A progressive and a baseline photo, each in several slots (one turned),
  // and a baseline photo in a single slot, which is streamed; the separate
  // folder gives every slot its own file.
  const std::vector<std::string> shown = {"a1", "a2", "a1", "a2", "a1", "a2", "a1", "a2", "a3"};
  for (bool stream : {true, false}) {
    ProjectFolder shared, separate;
    shared.layout().width_cm = separate.layout().width_cm = 7.62;
    shared.layout().height_cm = separate.layout().height_cm = 7.62;
    for (const char* id : {"a1", "a2", "a3"}) shared.add_jpeg(id, 40, 30, 3, ramp, id == std::string_view("a1"));
    for (std::size_t k = 0; k < shown.size(); ++k) {
      const double x = double(k % 3) / 3, y = double(k / 3) / 3;
      shared.add_slot(shown[k], x, y, 1.0 / 3, 1.0 / 3).rotation = k == 4 ? 90 : 0;
      const std::string own = "b" + std::to_string(k);
      separate.add_jpeg(own, 40, 30, 3, ramp, shown[k] == "a1");
      separate.add_slot(own, x, y, 1.0 / 3, 1.0 / 3).rotation = k == 4 ? 90 : 0;
    }
    g_photo_opens = 0;
    ASSERT_TRUE(shared.export_to("out.png", 100, 0, stream));
    EXPECT_EQ(g_photo_opens, 3) << stream;
    ASSERT_TRUE(separate.export_to("out.png", 100, 0, stream));
    EXPECT_EQ(read_png(shared.dir() / "out.png").rgb, read_png(separate.dir() / "out.png").rgb) << stream;
  }
}

// Rows above a later slot are compressed while its photo is read; when that
// photo then fails, nothing of the compressed rows may reach the disk.
TEST(Export, ALaterPhotoFailingAfterRowsWereCompressedLeavesTheOutputAsItWas) {
  ProjectFolder f;
  f.layout().width_cm = 15.24;  // 600 × 600 at 100 DPI: several deflate blocks and JPEG strips
  f.layout().height_cm = 15.24;
  f.add_png("p", 10, 10, PNG_COLOR_TYPE_RGB, solid_rgb(10, 10, 1, 2, 3));
  f.add_png("q", 10, 10, PNG_COLOR_TYPE_RGB, solid_rgb(10, 10, 4, 5, 6));
  f.add_slot("p", 0, 0, 1, 1.0 / 3);
  f.add_slot("q", 0, 2.0 / 3, 1, 1.0 / 3);
  f.project().assets[1].height = 11;
  for (const char* name : {"out.png", "out.jpg"}) {
    testing::write_file(f.dir() / name, "previous");
    for (unsigned threads : {1u, 4u}) {
      EXPECT_EQ(f.export_to(name, 100, threads).error(), "Image dimensions have changed: Media/q.png");
      EXPECT_EQ(testing::read_file(f.dir() / name), "previous") << name << ", " << threads;
      EXPECT_FALSE(testing::has_staging_file(f.dir())) << name << ", " << threads;
    }
  }
}

TEST(Export, FileSystemFailuresWhileEncodingLeaveTheOutputAsItWas) {
  ProjectFolder f;
  f.add_png("p", 10, 10, PNG_COLOR_TYPE_RGB, solid_rgb(10, 10, 9, 9, 9));
  f.add_slot("p", 0, 0, 1, 1);
  testing::write_file(f.dir() / "out.png", "previous");
  testing::write_file(f.dir() / "out.jpg", "previous");
  testing::write_file(f.dir() / "out.pdf", "previous");
  testing::write_file(f.dir() / "out.tif", "previous");
  struct Case {
    const char* output;
    void (*inject)(fs::Ops&);
    const char* error;
  } cases[] = {
      {"out.png", [](fs::Ops& o) { o.create_exclusive = [](const char*, mode_t) { return -EACCES; }; },
       "Cannot stage export: "},
      {"out.png", [](fs::Ops& o) { o.write = [](int, const void*, std::size_t) -> ssize_t { return -ENOSPC; }; },
       "Cannot finish PNG: "},  // a small image reaches the disk only when the stream ends
      {"out.jpg", [](fs::Ops& o) { o.write = [](int, const void*, std::size_t) -> ssize_t { return -ENOSPC; }; },
       "Cannot write JPEG: "},
      {"out.pdf", [](fs::Ops& o) { o.write = [](int, const void*, std::size_t) -> ssize_t { return -ENOSPC; }; },
       "Cannot write PDF: "},
      {"out.tif", [](fs::Ops& o) { o.write = [](int, const void*, std::size_t) -> ssize_t { return -ENOSPC; }; },
       "Cannot write TIFF: "},
      {"out.png", [](fs::Ops& o) { o.data_sync = [](int) { return -EIO; }; }, "Cannot flush export: "},
      {"out.png", [](fs::Ops& o) { o.rename_replace = [](const char*, const char*) { return -EXDEV; }; },
       "Cannot publish export: "},
  };
  for (const auto& c : cases) {
    testing::FaultScope scope;
    c.inject(scope.ops());
    auto r = f.export_to(c.output, 100);
    ASSERT_FALSE(r) << c.error;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_GT(r.error().size(), std::string(c.error).size());
    EXPECT_EQ(testing::read_file(f.dir() / c.output), "previous");
    EXPECT_FALSE(testing::has_staging_file(f.dir())) << c.error;
  }
  testing::UmaskScope mask(022);
  ASSERT_TRUE(f.export_to("out.png", 100));
  EXPECT_EQ(read_png(f.dir() / "out.png").width, 100u);
  EXPECT_EQ(testing::permissions(f.dir() / "out.png"), 0644u);
}

TEST(Export, SingleThreadedAndParallelGiveTheSameFile) {
  std::vector<std::uint8_t> photo;
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 120; ++x) {
      photo.insert(photo.end(), {std::uint8_t(x * 2), std::uint8_t(y * 3), std::uint8_t((x * y) & 255),
                                 std::uint8_t((x + y) % 7 == 0 ? 40 : 255)});
    }
  }
  ProjectFolder f;
  f.layout().width_cm = 5.08;  // 200 × 150 at 100 DPI
  f.layout().height_cm = 3.81;
  f.layout().border_mm = 1.3;
  f.layout().border_color = "#336699";
  f.add_png("p", 120, 90, PNG_COLOR_TYPE_RGBA, photo);
  Slot& a = f.add_slot("p", 0, 0, 0.6, 1);
  a.rotation = 33.5, a.zoom = 1.7, a.pan_x = 0.4, a.pan_y = -0.8;
  Slot& b = f.add_slot("p", 0.45, 0.1, 0.55, 0.9);
  b.rotation = -120, b.pan_x = -1;
  ASSERT_TRUE(f.export_to("one.png", 100, 1));
  const auto one_progress = rendering_counts(f.progress);
  ASSERT_TRUE(f.export_to("many.png", 100, 7));
  EXPECT_EQ(rendering_counts(f.progress), one_progress);
  EXPECT_EQ(testing::read_file(f.dir() / "one.png"), testing::read_file(f.dir() / "many.png"));
  ASSERT_TRUE(f.export_to("one.jpg", 100, 1));
  ASSERT_TRUE(f.export_to("many.jpg", 100, 7));
  EXPECT_EQ(testing::read_file(f.dir() / "one.jpg"), testing::read_file(f.dir() / "many.jpg"));
}

// What says a file is sRGB: PNG's sRGB, gAMA and cHRM chunks and JPEG's
// ICC profile segments, cut out; `found` counts them.
std::string without_colour_tag(const std::string& file, int& found) {
  found = 0;
  std::string out;
  const auto u8 = [&](std::size_t i) { return static_cast<std::uint8_t>(file[i]); };
  if (file.starts_with("\x89PNG")) {
    out = file.substr(0, 8);
    for (std::size_t pos = 8; pos + 12 <= file.size();) {
      const std::size_t len = std::size_t{u8(pos)} << 24 | u8(pos + 1) << 16 | u8(pos + 2) << 8 | u8(pos + 3);
      const std::string type = file.substr(pos + 4, 4);
      if (type == "sRGB" || type == "gAMA" || type == "cHRM")
        ++found;
      else
        out += file.substr(pos, 12 + len);
      pos += 12 + len;
    }
    return out;
  }
  out = file.substr(0, 2);
  std::size_t pos = 2;
  while (pos + 4 <= file.size() && u8(pos) == 0xff && u8(pos + 1) != 0xda) {
    const std::size_t len = 2 + (std::size_t{u8(pos + 2)} << 8 | u8(pos + 3));
    if (u8(pos + 1) == 0xe2 && file.compare(pos + 4, 12, std::string("ICC_PROFILE\0", 12)) == 0)
      ++found;
    else
      out += file.substr(pos, len);
    pos += len;
  }
  return out + file.substr(pos);
}

std::string sha256_of(const std::filesystem::path& dir, const std::string& bytes) {
  testing::write_file(dir / "digest-input", bytes);
  return *hash_file(dir / "digest-input");
}

// Photos without a profile are sRGB already: their export is what it was
// before exports said so, byte for byte, apart from the tag itself (the
// digests are of the files the export wrote before the tag existed).
TEST(Export, UntaggedPhotosGiveTheSameBytesWithOnlyTheSrgbTagAdded) {
  std::vector<std::uint8_t> photo;
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 120; ++x) {
      photo.insert(photo.end(), {std::uint8_t(x * 2), std::uint8_t(y * 3), std::uint8_t((x * y) & 255),
                                 std::uint8_t((x + y) % 7 == 0 ? 40 : 255)});
    }
  }
  std::vector<std::uint8_t> rgb;
  for (std::size_t i = 0; i < photo.size(); i += 4) rgb.insert(rgb.end(), {photo[i + 2], photo[i], photo[i + 1]});
  ProjectFolder f;
  f.layout().width_cm = 5.08;  // 200 × 150 at 100 DPI
  f.layout().height_cm = 3.81;
  f.layout().border_mm = 1.3;
  f.layout().border_color = "#336699";
  f.add_png("p", 120, 90, PNG_COLOR_TYPE_RGBA, photo);
  f.add_jpeg("j", 120, 90, 3, rgb);
  Slot& a = f.add_slot("p", 0, 0, 0.6, 1);
  a.rotation = 33.5, a.zoom = 1.7, a.pan_x = 0.4, a.pan_y = -0.8;
  f.add_slot("j", 0.65, 0.05, 0.35, 0.4);  // streamed
  Slot& c = f.add_slot("j", 0.45, 0.5, 0.55, 0.5);
  c.rotation = -120, c.pan_x = -1;
  const std::pair<const char*, const char*> cases[] = {
      {"out.png", "548b075885feffcf500cd8b7fd8abfc6aef51b0a47a16826853432019fe0ce1d"},
      {"out.jpg", "7d6c96108374b387d47971d94c26ba9ce406b6876ead5804ef86b8ec8fba8ad1"},
  };
  for (const auto& [name, before] : cases) {
    ASSERT_TRUE(f.export_to(name, 100, 3));
    int found = 0;
    const std::string stripped = without_colour_tag(testing::read_file(f.dir() / name), found);
    EXPECT_EQ(found, std::string_view(name).ends_with(".png") ? 3 : 1) << name;
    EXPECT_EQ(sha256_of(f.dir(), stripped), before) << name;
  }
}

// A photo saved with a wide-gamut profile is painted in the sRGB colours it
// was made from, whether its rows are streamed or it is decoded whole.
TEST(Export, TaggedPhotosArePaintedInTheirSrgbColours) {
  ProjectFolder f;  // 128 × 128 at 128 DPI: each photo at twice its size
  for (const char* name : {"tagged-adobe.jpg", "tagged-prophoto.tiff", "patches.png"}) {
    std::filesystem::copy_file(test::sample(name), f.dir() / "Media" / name);
    f.project().assets.push_back(Asset{name, name, std::string("Media/") + name, 64, 8});
  }
  f.add_slot("tagged-adobe.jpg", 0, 0, 1, 0.125);
  f.add_slot("tagged-prophoto.tiff", 0, 0.5, 1, 0.125);
  for (bool stream : {true, false}) {
    const auto r = f.export_to("out.png", 128, 2, stream);
    ASSERT_TRUE(r) << r.error();
    const PngFile out = read_png(f.dir() / "out.png");
    ASSERT_EQ(out.width, 128u);
    const PngFile original = read_png(test::sample("patches.png"));
    for (std::uint32_t row : {8u, 72u}) {
      for (std::uint32_t x = 4; x < 64; x += 8) {
        const Px want = at(original, x, 4), got = at(out, x * 2, row);
        EXPECT_NEAR(got.r, want.r, 6) << x << "," << row << " streamed " << stream;
        EXPECT_NEAR(got.g, want.g, 6) << x << "," << row << " streamed " << stream;
        EXPECT_NEAR(got.b, want.b, 6) << x << "," << row << " streamed " << stream;
      }
    }
  }
}

// Unrotated JPEGs in slots that overlap no other are decoded side by side,
// painting as their rows arrive; every layout must give the file, progress
// and failure of decoding each photo whole, one after another.
TEST(Export, StreamedPhotosGiveWhatWholePhotosGive) {
  std::mt19937 rng(20261218);
  const auto picture = [&](std::uint32_t w, std::uint32_t h, int channels) {
    std::vector<std::uint8_t> px;
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        for (int c = 0; c < channels; ++c) px.push_back(std::uint8_t((x * (c + 1) * 3 + y * 5 + rng() % 40) & 255));
      }
    }
    return px;
  };
  ProjectFolder f;
  f.layout().width_cm = 7.62;  // 300 × 240 at 100 DPI: picture areas above 64 rows
  f.layout().height_cm = 6.096;
  f.layout().border_mm = 2.1;
  f.layout().border_color = "#204060";
  f.add_jpeg("rgb", 160, 110, 3, picture(160, 110, 3));
  f.add_jpeg("large", 700, 530, 3, picture(700, 530, 3));  // several photo rows per canvas row
  f.add_jpeg("small", 23, 17, 3, picture(23, 17, 3));      // several canvas rows per photo row
  f.add_jpeg("grey", 90, 70, 1, picture(90, 70, 1));
  f.add_jpeg("progressive", 120, 90, 3, picture(120, 90, 3), true);
  f.add_jpeg("turned", 100, 60, 3, picture(100, 60, 3), false, 6);
  f.add_png("png", 50, 40, PNG_COLOR_TYPE_RGBA, picture(50, 40, 4));
  f.add_jpeg("cut", 200, 150, 3, picture(200, 150, 3));
  const auto cut = f.dir() / "Media" / "cut.jpg";
  testing::write_file(cut, testing::read_file(cut).substr(0, testing::read_file(cut).size() * 6 / 10));
  f.project().assets.push_back(Asset{"resized", "rgb.jpg", "Media/rgb.jpg", 161, 110});
  f.project().assets.push_back(Asset{"gone", "gone.jpg", "Media/gone.jpg", 10, 10});  // no file
  // Saved with an Adobe RGB profile, converted after sampling on both paths.
  std::filesystem::copy_file(test::sample("tagged-adobe.jpg"), f.dir() / "Media" / "tagged.jpg");
  f.project().assets.push_back(Asset{"tagged", "tagged.jpg", "Media/tagged.jpg", 64, 8});
  const char* good[] = {"rgb", "large", "small", "grey", "progressive", "turned", "png", "tagged"};
  const char* bad[] = {"cut", "resized", "gone"};
  const double rotations[] = {0, 0, 360, -720, 90, 33.5};

  const auto grid = [&](int cols, int rows) {
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) f.add_slot("rgb", double(c) / cols, double(r) / rows, 1.0 / cols, 1.0 / rows);
    }
  };
  using Sent = std::tuple<Phase, std::uint64_t, std::uint64_t>;
  int failures = 0, successes = 0;
  for (int round = 0; round < 40; ++round) {
    f.layout().slots.clear();
    if (round == 0) {  // a later photo fails after earlier ones were painted
      grid(3, 1);
      f.layout().slots[2].asset_id = "cut";
    } else if (round == 1) {  // the first failure in slot order is the answer
      grid(2, 2);
      f.layout().slots[1].asset_id = "cut";
      f.layout().slots[3].asset_id = "gone";
    } else {
      grid(1 + rng() % 3, 1 + rng() % 3);
      for (Slot& s : f.layout().slots) {
        const unsigned pick = rng() % 40;
        s.asset_id = pick < 4 ? std::nullopt
                     : pick < 6 ? std::optional<std::string>(bad[rng() % 3])
                                : std::optional<std::string>(good[rng() % std::size(good)]);
        s.rotation = rotations[rng() % 6];
        s.zoom = rng() % 3 == 0 ? 1.6 : 1;
        s.pan_x = int(rng() % 5) / 2.0 - 1, s.pan_y = int(rng() % 5) / 2.0 - 1;
      }
      if (rng() % 3 == 0) {  // one slot lying over others
        Slot& s = f.add_slot(good[rng() % std::size(good)], 0.1 * (rng() % 6), 0.1 * (rng() % 6), 0.45, 0.45);
        s.rotation = rotations[rng() % 6];
      }
    }
    for (const char* name : {"out.png", "out.jpg"}) {
      std::optional<std::tuple<bool, std::string, std::string, std::vector<Sent>>> whole;
      for (auto [threads, stream] : {std::pair{1u, false}, {1u, true}, {4u, true}}) {
        testing::write_file(f.dir() / name, "previous");
        const auto r = f.export_to(name, 100, threads, stream);
        std::vector<Sent> sent;
        for (const auto& p : f.progress) sent.emplace_back(p.phase, p.completed, p.total);
        auto got = std::tuple(bool(r), r ? "" : r.error(), testing::read_file(f.dir() / name), sent);
        EXPECT_FALSE(testing::has_staging_file(f.dir()));
        if (!whole) {
          whole = got;
          ++(r ? successes : failures);
          EXPECT_TRUE(r || std::get<2>(got) == "previous");
          if (round < 2) {
            EXPECT_EQ(std::get<1>(got), "Cannot decode image: Premature end of JPEG file") << round;
          }
          continue;
        }
        EXPECT_EQ(std::get<0>(got), std::get<0>(*whole)) << round << " " << name << " " << threads;
        EXPECT_EQ(std::get<1>(got), std::get<1>(*whole)) << round << " " << name << " " << threads;
        EXPECT_TRUE(std::get<2>(got) == std::get<2>(*whole)) << round << " " << name << " " << threads;
        EXPECT_TRUE(std::get<3>(got) == std::get<3>(*whole)) << round << " " << name << " " << threads;
      }
    }
  }
  EXPECT_GT(failures, 10);
  EXPECT_GT(successes, 30);
}

// The canvas is requested in one piece; when the address space cannot hold
// it the export answers a message instead of ending the program.
TEST(ExportDeathTest, CanvasThatDoesNotFitIsAMessage) {
#ifdef QB_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
#endif
  ProjectFolder f;
  f.layout().width_cm = 100;  // 11811 × 11811 at 300 DPI: 418 MB
  f.layout().height_cm = 100;
  EXPECT_EXIT(
      {
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        statm >> pages;
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * 4096 + (rlim_t{256} << 20);
        setrlimit(RLIMIT_AS, &limit);
        auto r = f.export_to("big.png", 300, 1);
        std::fprintf(stderr, "%s\n", r ? "ok" : r.error().c_str());
        std::exit(!r && r.error() == "Not enough memory for export" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Not enough memory for export");
  EXPECT_FALSE(std::filesystem::exists(f.dir() / "big.png"));
}

// At the largest size an export may have, 150 megapixels, with the address
// space limited below what the canvas needs (as `ulimit -v` does): the export
// is a message, nothing is written, and the same process then exports a
// small layout as if nothing had happened.
TEST(ExportDeathTest, AtTheSizeLimitUnderAMemoryLimitIsAMessageAndTheProcessGoesOn) {
#ifdef QB_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
#endif
  ProjectFolder f;
  f.add_png("p", 8, 8, PNG_COLOR_TYPE_RGB, solid_rgb(8, 8, 200, 10, 10));
  f.add_slot("p", 0, 0, 1, 1);
  EXPECT_EXIT(
      {
        f.layout().width_cm = 63.5;  // 15000 x 10000 at 600 DPI
        f.layout().height_cm = 42.3333;
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        statm >> pages;
        // Room for what the process holds now and some, but not for the
        // 450 MB canvas.
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * 4096 + (rlim_t{300} << 20);
        setrlimit(RLIMIT_AS, &limit);
        auto big = f.export_to("big.png", 600, 2);
        std::fprintf(stderr, "%s\n", big ? "ok" : big.error().c_str());
        f.layout().width_cm = 2.54;
        f.layout().height_cm = 2.54;
        auto small = f.export_to("small.png", 100, 2);
        std::fprintf(stderr, "then %s\n", small ? "exported" : small.error().c_str());
        std::exit(!big && big.error() == "Not enough memory for export" && small ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Not enough memory for export\nthen exported");
  EXPECT_FALSE(std::filesystem::exists(f.dir() / "big.png"));
  EXPECT_FALSE(testing::has_staging_file(f.dir()));
}

}  // namespace
}  // namespace qb
