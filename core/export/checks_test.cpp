/*
 * Tests what an export settles before it draws: pixel size, format, border colour, slot
 * rectangles, photo placement and the refusal of bad requests. The first tests call the helpers
 * directly with hand-made values. The fixture tests go through the whole export call on a real
 * project folder, because those refusals depend on folders and links on disk, and they count
 * progress messages to show that no work was announced. One gives each refusal its own request,
 * the other combines faults to show their order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "export/checks.h"
#include "export/export.h"
#include "export/geometry.h"
#include "export/test_support.h"

namespace qb {
namespace {

using testing::ProjectFolder;
namespace stdfs = std::filesystem;

Layout sized(double w_cm, double h_cm) {
  Layout l;
  l.width_cm = w_cm;
  l.height_cm = h_cm;
  return l;
}

// 18 cm at 600 DPI is 18 / 2.54 × 600 = 4251.97, so 4252. 1 cm at 1 DPI is 0.39 and rounds to 0,
// which gets the same message as a size that is too large.
TEST(Dimensions, DivideThenMultiplyRoundsAndKeepsToTheLimits) {
  struct Case {
    double w, h;
    int dpi;
    std::uint32_t pw, ph;
    const char* error;
  } cases[] = {
      {30, 20, 300, 3543, 2362, nullptr},
      {50, 40, 300, 5906, 4724, nullptr},
      {2.54, 1.27, 1, 1, 1, nullptr},  // 0.5 rounds away from zero
      {18, 18, 600, 4252, 4252, nullptr},
      {200, 200, 300, 0, 0, "Export dimensions exceed the 150 megapixel limit"},
      {1, 1, 1, 0, 0, "Export dimensions exceed the 150 megapixel limit"},
      {10, 10, 0, 0, 0, "DPI must be between 1 and 600"},
      {10, 10, 601, 0, 0, "DPI must be between 1 and 600"},
      {10, 10, 1, 4, 4, nullptr},
      {10, 10, 600, 2362, 2362, nullptr},
      {-5, 10, 300, 0, 0, "Export dimensions exceed the 150 megapixel limit"},
  };
  for (const auto& c : cases) {
    auto d = dimensions(sized(c.w, c.h), static_cast<std::uint16_t>(c.dpi));
    if (c.error) {
      ASSERT_FALSE(d) << c.w << "x" << c.h << "@" << c.dpi;
      EXPECT_EQ(d.error(), c.error);
    } else {
      ASSERT_TRUE(d) << d.error();
      EXPECT_EQ(d->first, c.pw);
      EXPECT_EQ(d->second, c.ph);
    }
  }
}

TEST(Dimensions, SideAndAreaLimits) {
  // 65,535 pixels wide passes when the area stays under 150 MP; one more fails.
  Layout l = sized(65535 * 2.54 / 600, 1);
  // 1 cm at 600 DPI is 236 pixels, so the area is only about 15.5 million and the side limit alone
  // can refuse the wider layout.
  auto ok = dimensions(l, 600);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->first, 65535u);
  l.width_cm = 65536 * 2.54 / 600;
  EXPECT_FALSE(dimensions(l, 600));
  // 12,247² is just under 150,000,000 pixels, 12,248² just over.
  EXPECT_TRUE(dimensions(sized(12247 * 2.54 / 300, 12247 * 2.54 / 300), 300));
  EXPECT_FALSE(dimensions(sized(12248 * 2.54 / 300, 12248 * 2.54 / 300), 300));
}

TEST(ExportFormat, ByExtensionInAnyCase) {
  const std::pair<const char*, ExportFormat> known[] = {
      {"a.png", ExportFormat::png},   {"a.PNG", ExportFormat::png},   {"..png", ExportFormat::png},
      {"b.Jpeg", ExportFormat::jpeg}, {"c.JPG", ExportFormat::jpeg},  {"x.y.jpeg", ExportFormat::jpeg},
      {"d.pdf", ExportFormat::pdf},   {"d.PDF", ExportFormat::pdf},   {"e.tif", ExportFormat::tiff},
      {"e.TIFF", ExportFormat::tiff}, {"e.tiff", ExportFormat::tiff},
  };
  for (auto [name, format] : known) {
    auto f = format_of(name);
    ASSERT_TRUE(f) << name;
    EXPECT_EQ(*f, format) << name;
  }
  // The byte \xff is negative where char is signed, and lower-casing must leave it alone. The
  // escape ends before the n, which is no hex digit.
  for (const char* bad : {"a.tf", "a.webp", "noext", ".png", ".pdf", "a.", "a.png.txt", "a.p\xffng", "a.pdfx"}) {
    auto f = format_of(bad);
    ASSERT_FALSE(f) << bad;
    EXPECT_EQ(f.error(), "Export must be PNG, JPEG, PDF or TIFF");
  }
}

TEST(BorderColour, HexDigitsInEitherCase) {
  EXPECT_EQ(parse_border_color("#ff8000"), (Rgb{255, 128, 0}));
  EXPECT_EQ(parse_border_color("#A0b1C2"), (Rgb{0xa0, 0xb1, 0xc2}));
}

TEST(SlotRect, FiveMillimetresAtThreeHundredDpi) {
  const double b = 5 / 25.4 * 300;
  Slot left, right;
  left.x = 0, left.w = 0.5, left.y = 0, left.h = 1;
  right.x = 0.5, right.w = 0.5, right.y = 0, right.h = 1;
  const SlotRect a = slot_pixel_rect(left, 3543, 2362, b);
  const SlotRect c = slot_pixel_rect(right, 3543, 2362, b);
  EXPECT_EQ(a.x0, 0);
  // 0.5 × 3543 = 1771.5 becomes 1772 for both slots, so neighbours meet without a gap or an
  // overlap.
  EXPECT_EQ(a.x1, 1772);
  // The border is 59.06 pixels. An edge on the layout's rim moves in by 60, but the shared edge by
  // 30 on either side, so the pictures end up 60 apart, from 1742 to 1802.
  EXPECT_EQ(a.left, 60);
  EXPECT_EQ(a.right, 1742);
  EXPECT_EQ(c.x0, 1772);
  EXPECT_EQ(c.x1, 3543);
  EXPECT_EQ(c.left, 1802);
  EXPECT_EQ(c.right, 3483);
  EXPECT_EQ(a.top, 60);
  EXPECT_EQ(a.bottom, 2362 - 60);
  // A tiny slot under a thick border has no picture area and never a negative one.
  Slot tiny;
  // The slot is about 35 × 24 pixels, less than the border takes from its outer edges alone.
  tiny.x = 0.99, tiny.w = 0.01, tiny.y = 0, tiny.h = 0.01;
  const SlotRect t = slot_pixel_rect(tiny, 3543, 2362, b);
  EXPECT_FALSE(t.outer_empty());
  EXPECT_TRUE(t.picture_empty());
}

TEST(PlacePhoto, CoverZoomAndPanOfAWidePhoto) {
  Slot s;
  // Covering 600 × 600 takes the larger of 600 / 3000 and 600 / 2000, so 0.3. That shows 2000 of
  // the 3000 columns and leaves the centre 500 to move either way from 1500.
  Placement p = place_photo(s, 3000, 2000, 600, 600);
  EXPECT_DOUBLE_EQ(p.scale, 0.3);
  EXPECT_DOUBLE_EQ(p.cx, 1500);
  s.pan_x = -1;
  s.pan_y = 1;  // no vertical slack: no effect
  p = place_photo(s, 3000, 2000, 600, 600);
  EXPECT_DOUBLE_EQ(p.cx, 1000);  // left 2000 columns
  EXPECT_DOUBLE_EQ(p.cy, 1000);
  // Zoom 2 shows 1000 columns, so the centre can move by (3000 - 1000) / 2 = 1000, from 1500 to
  // 2500.
  s.pan_x = 1, s.pan_y = 0, s.zoom = 2;
  p = place_photo(s, 3000, 2000, 600, 600);
  EXPECT_DOUBLE_EQ(p.scale, 0.6);
  EXPECT_DOUBLE_EQ(p.cx, 2500);
}

// The request checks, each alone on an otherwise valid request, in order.
class ExportChecks : public ::testing::Test {
 protected:
  // 2.54 cm at run's default of 10 DPI is 10 × 10 pixels, which keeps the export that succeeds
  // cheap.
  ExportChecks() {
    folder.layout().width_cm = 2.54;
    folder.layout().height_cm = 2.54;
    stdfs::create_directory(folder.dir() / "out");
  }

  Result<void> run(const std::string& output, std::uint16_t dpi = 10, const std::string& layout = "L1",
                   std::string project_file = "") {
    if (project_file.empty()) project_file = folder.project_file().string();
    // Reset here, so the count belongs to the latest call alone.
    progress_sent = 0;
    return export_with_progress(project_file, folder.project(), layout, output, dpi,
                                [this](const ExportProgress&) -> Result<void> {
                                  ++progress_sent;
                                  return {};
                                });
  }

  ProjectFolder folder;
  int progress_sent = 0;
};

TEST_F(ExportChecks, EachRefusalHasItsMessageAndWritesNothing) {
  const std::string out = (folder.dir() / "out").string();
  const std::string media = (folder.dir() / "Media").string();
  // The link leads back to the project's own folder. Paths through it differ as text from the
  // project file and Media, so only a comparison of resolved paths refuses them.
  stdfs::create_directory_symlink(folder.dir(), folder.dir() / "link");
  stdfs::create_directory(folder.dir() / "Media" / "sub");
  struct Case {
    // Rows with a zero byte state their length, 8 or 10, because the literal would otherwise end
    // at the zero.
    std::string output;
    std::string error;  // a prefix when it ends in ": "
  } cases[] = {
      {"out/a.png", "Export path must be absolute"},
      {"/", "Export has no parent folder"},
      {out + "/missing/a.png", "Cannot access export folder: "},
      {out + "/..", "Export has no filename"},
      {out + std::string("/a\0b.png", 8), "Export file name must not contain a zero byte"},
      {out + std::string("/x\0y/a.png", 10), "Cannot access export folder: "},
      {folder.project_file().string(), "Cannot export over the project or into its Media folder"},
      {(folder.dir() / "link" / "p.quiltbox").string(), "Cannot export over the project or into its Media folder"},
      {media + "/a.png", "Cannot export over the project or into its Media folder"},
      {(folder.dir() / "link" / "Media" / "a.png").string(),
       "Cannot export over the project or into its Media folder"},
      {out + "/a.webp", "Export must be PNG, JPEG, PDF or TIFF"},
      {out + "/a", "Export must be PNG, JPEG, PDF or TIFF"},
  };
  for (const auto& c : cases) {
    auto r = run(c.output);
    ASSERT_FALSE(r) << c.output;
    // The system's own error text follows such a prefix, so the test asks only that some text is
    // there.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.output << " -> " << r.error();
      EXPECT_GT(r.error().size(), c.error.size());
    } else {
      EXPECT_EQ(r.error(), c.error) << c.output;
    }
    EXPECT_EQ(progress_sent, 0);
  }
  EXPECT_EQ(testing::names_in(folder.dir() / "out").size(), 0u);
  EXPECT_EQ(testing::names_in(folder.dir() / "Media"), (std::set<std::string>{"sub"}));
  // A folder below Media is not the Media folder.
  EXPECT_TRUE(run(media + "/sub/a.png")) << "sub";
}

TEST_F(ExportChecks, FirstFailureInOrderWins) {
  // The first request has a bad colour, an unknown layout, a relative path and DPI 0. The calls
  // after it remove the fault just reported, which uncovers the next in order.
  folder.layout().border_color = "red";
  auto r = run("relative.png", 0, "nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid layout settings");
  folder.layout().border_color = "#000000";
  EXPECT_EQ(run("relative.png", 0, "nope").error(), "Layout not found");
  EXPECT_EQ(run("relative.png", 0).error(), "Export path must be absolute");
  EXPECT_EQ(run("/nonexistent-qb/a.txt", 0).error().rfind("Cannot access export folder: ", 0), 0u);
  const std::string out = (folder.dir() / "out").string();
  EXPECT_EQ(run(out + "/a.txt", 0).error(), "Export must be PNG, JPEG, PDF or TIFF");
  EXPECT_EQ(run(out + "/a.png", 0).error(), "DPI must be between 1 and 600");
  auto unsaved = run(out + "/a.png", 0, "L1", (folder.dir() / "never-saved.quiltbox").string());
  EXPECT_TRUE(unsaved.error().starts_with("Cannot access project: ")) << unsaved.error();
  // 200 cm at 300 DPI is 23,622 pixels, within the side limit, so here the area is what refuses.
  folder.layout().width_cm = 200;
  folder.layout().height_cm = 200;
  EXPECT_EQ(run(out + "/a.png", 300).error(), "Export dimensions exceed the 150 megapixel limit");
  EXPECT_EQ(progress_sent, 0);
}

}  // namespace
}  // namespace qb
