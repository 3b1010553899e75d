#include "export/puzzle_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "export/test_support.h"
#include "storage/fs.h"

namespace qb {
namespace {

// Pictures a person would call easy or hard to assemble, drawn by code at the
// size a 500-piece 49 × 36 cm puzzle renders at for the check.
constexpr std::uint32_t kW = 1466, kH = 1077;

// An RGB canvas of kW × kH with its own random state. The fixed seed makes the same build draw the
// same picture on each run, and each extra draw shifts all that follow.
struct Picture {
  std::vector<std::uint8_t> rgb = std::vector<std::uint8_t>(std::size_t{kW} * kH * 3);
  std::uint32_t state = 12345;

  // Sensor-like noise: a sum of three uniforms, standard deviation about `sigma`.
  double noise(double sigma) {
    // Each term has variance 1/12, so the sum has 3/12 and a deviation of 0.5; the factor 2 brings
    // that to sigma. The result stays within 3 sigma, with no rare outliers.
    double sum = 0;
    for (int i = 0; i < 3; ++i) sum += uniform() - 0.5;
    return sum * sigma * 2;
  }
  double uniform() {
    // The state wraps modulo 2^32 by design. The low bits of such a generator repeat quickly, so
    // only the upper 24 are used, giving a value from 0 up to but not including 1.
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / double(1 << 24);
  }
  void set(std::int64_t x, std::int64_t y, double r, double g, double b) {
    // Shapes may hang over the border: pixels outside are dropped here, so callers need no
    // clipping of their own.
    if (x < 0 || y < 0 || x >= kW || y >= kH) return;
    std::uint8_t* p = rgb.data() + (std::size_t(y) * kW + std::size_t(x)) * 3;
    p[0] = std::uint8_t(std::clamp(std::lround(r), 0l, 255l));
    p[1] = std::uint8_t(std::clamp(std::lround(g), 0l, 255l));
    p[2] = std::uint8_t(std::clamp(std::lround(b), 0l, 255l));
  }
  void each(const std::function<void(std::uint32_t, std::uint32_t)>& f) {
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x) f(x, y);
  }
  void ellipse(double cx, double cy, double rx, double ry, double r, double g, double b) {
    for (auto y = std::int64_t(cy - ry); y <= std::int64_t(cy + ry); ++y)
      for (auto x = std::int64_t(cx - rx); x <= std::int64_t(cx + rx); ++x) {
        const double dx = (x - cx) / rx, dy = (y - cy) / ry;
        if (dx * dx + dy * dy <= 1) set(x, y, r, g, b);
      }
  }
};

Picture clear_sky() {
  Picture p;
  p.each([&](std::uint32_t x, std::uint32_t y) {
    // From top to bottom the luminance climbs from about 121 to 189, which is under 4 levels
    // within one of the 19 piece rows and well below kFlatSpread.
    const double t = double(y) / kH;
    p.set(x, y, 70 + 90 * t + p.noise(2), 130 + 65 * t + p.noise(2), 210 + 25 * t + p.noise(2));
  });
  return p;
}

Picture white_wall() {
  Picture p;
  p.each([&](std::uint32_t x, std::uint32_t y) {
    const double dx = double(x) / kW - 0.3, dy = double(y) / kH - 0.4;
    // The light falls by at most about 10 percent, in the corner farthest from the bright spot, so
    // a single piece sees hardly any of it.
    const double light = 1 - 0.12 * (dx * dx + dy * dy);
    p.set(x, y, 236 * light + p.noise(2), 232 * light + p.noise(2), 224 * light + p.noise(2));
  });
  return p;
}

// Out-of-focus colour blobs, as behind a portrait shot with a wide aperture.
Picture blurred_background() {
  Picture p;
  struct Blob { double x, y, r, g, b; };
  std::vector<Blob> blobs;
  for (int i = 0; i < 14; ++i) {
    blobs.push_back({p.uniform() * kW, p.uniform() * kH, p.uniform() * 140 - 70, p.uniform() * 140 - 70,
                     p.uniform() * 140 - 70});
  }
  p.each([&](std::uint32_t x, std::uint32_t y) {
    double r = 120, g = 110, b = 90;
    for (const Blob& o : blobs) {
      const double d2 = (x - o.x) * (x - o.x) + (y - o.y) * (y - o.y);
      // A blob fades with a deviation of 110 pixels, about twice a piece's width of 56, so a piece
      // holds a slow ramp rather than an edge.
      const double w = std::exp(-d2 / (2 * 110.0 * 110.0));
      r += o.r * w, g += o.g * w, b += o.b * w;
    }
    p.set(x, y, r + p.noise(1.5), g + p.noise(1.5), b + p.noise(1.5));
  });
  return p;
}

// Dense small leaves in many greens over dark shade.
Picture fine_foliage() {
  Picture p;
  p.each([&](std::uint32_t x, std::uint32_t y) { p.set(x, y, 25, 50, 20); });
  // A leaf covers about 24 pixels on average, so 120000 of them cover the 1.58 million pixels
  // about 1.8 times over and still leave gaps of dark shade.
  for (int i = 0; i < 120000; ++i) {
    // One draw drives all three channels: leaves differ in brightness but hardly in hue, which
    // helps their pieces resemble each other.
    const double shade = p.uniform();
    p.ellipse(p.uniform() * kW, p.uniform() * kH, 1.5 + p.uniform() * 2.5, 1.5 + p.uniform() * 2.5,
              30 + 60 * shade, 80 + 110 * shade, 20 + 40 * shade);
  }
  return p;
}

// A printed sign: lines of words in letters about 7 mm tall, each letter a
// few strokes, the way a person can still read a piece of it.
Picture text_page() {
  constexpr int kG = 21, kLetter = kG * 7 / 10, kPen = 3;
  Picture p;
  p.each([&](std::uint32_t x, std::uint32_t y) { p.set(x, y, 246, 244, 238); });
  const auto stroke = [&](double x0, double y0, double x1, double y1) {
    // The 43 points along a stroke lie less than half a pixel apart, as no stroke spans more than
    // 18 pixels either way, so lines have no gaps.
    for (int t = 0; t <= 2 * kG; ++t) {
      const double f = t / (2.0 * kG);
      // Stamps a 3 × 3 square to the right of and below the point, which is why the end positions
      // below stop kPen short of the letter's size.
      for (int d = 0; d < kPen * kPen; ++d) {
        p.set(std::lround(x0 + (x1 - x0) * f) + d % kPen, std::lround(y0 + (y1 - y0) * f) + d / kPen, 20, 20, 25);
      }
    }
  };
  for (std::uint32_t line = 12; line + kG < kH; line += kG * 8 / 5) {
    std::uint32_t x = 12;
    while (x + kLetter < kW) {
      const int letters = 2 + int(p.uniform() * 7);
      for (int l = 0; l < letters && x + kLetter < kW; ++l, x += kLetter + 4) {
        const int strokes = 2 + int(p.uniform() * 3);
        for (int s = 0; s < strokes; ++s) {
          // Stems, bars and diagonals between the letter's corners and middles.
          const double xs[] = {0.0, kLetter / 2.0, double(kLetter - kPen)};
          const double ys[] = {0.0, kG / 2.0, double(kG - kPen)};
          // Each number from 0 to 8 picks a point of the 3 × 3 grid, column by remainder and row
          // by quotient: 5 is the right end of the middle row. Equal picks leave a single dot.
          const int a = int(p.uniform() * 9), b = int(p.uniform() * 9);
          stroke(x + xs[a % 3], line + ys[a / 3], x + xs[b % 3], line + ys[b / 3]);
        }
      }
      x += kLetter;
    }
  }
  return p;
}

// A face-sized patch (about 15 cm tall at this scale) in an open sky: the
// sky stays flat, the face is the most recognisable part of the picture.
constexpr double kFaceX = 700, kFaceY = 520, kFaceRx = 170, kFaceRy = 225;
Picture face_in_sky() {
  Picture p = clear_sky();
  // Later shapes overwrite earlier ones, so the order is hair, skin, then features.
  p.ellipse(kFaceX, kFaceY - 60, kFaceRx + 10, kFaceRy - 40, 45, 30, 20);  // hair
  // Skin lit from the upper left, darker towards the face's edge.
  const double rx = kFaceRx - 10, ry = kFaceRy - 30, cy = kFaceY + 20;
  for (auto y = std::int64_t(cy - ry); y <= std::int64_t(cy + ry); ++y) {
    for (auto x = std::int64_t(kFaceX - rx); x <= std::int64_t(kFaceX + rx); ++x) {
      const double dx = (x - kFaceX) / rx, dy = (y - cy) / ry, r2 = dx * dx + dy * dy;
      if (r2 > 1) continue;
      // Brightness is 1.05 at the centre; on the rim it is 0.65 × 1.2 = 0.78 at the far left and
      // 0.65 × 0.8 = 0.52 at the far right.
      const double light = (1.05 - 0.4 * r2) * (1 - 0.2 * dx - 0.1 * dy);
      p.set(x, y, 226 * light, 182 * light, 150 * light);
    }
  }
  for (double side : {-1.0, 1.0}) {
    p.ellipse(kFaceX + side * 60, kFaceY - 10, 32, 18, 250, 250, 250);
    p.ellipse(kFaceX + side * 60, kFaceY - 10, 14, 14, 40, 60, 90);
    p.ellipse(kFaceX + side * 60, kFaceY - 50, 40, 7, 60, 40, 30);  // brows
  }
  p.ellipse(kFaceX, kFaceY + 60, 16, 40, 200, 150, 120);   // nose
  p.ellipse(kFaceX, kFaceY + 130, 60, 16, 170, 50, 60);    // mouth
  return p;
}

PuzzleCheck check_picture(const Picture& picture) {
  testing::ProjectFolder folder;
  folder.layout().pieces = 500;
  folder.layout().width_cm = 49;
  folder.layout().height_cm = 36;
  folder.add_png("photo", kW, kH, PNG_COLOR_TYPE_RGB, picture.rgb);
  folder.add_slot("photo", 0, 0, 1, 1);
  auto check = puzzle_check(folder.project_file().string(), folder.project(), "L1",
                            [](const ExportProgress&) -> Result<void> { return {}; });
  // A failure is recorded with its message and the caller goes on with an empty check, whose grid
  // of 0 × 0 then fails the caller's own expectations.
  EXPECT_TRUE(check.has_value()) << check.error();
  return check.value_or(PuzzleCheck{});
}

TEST(PuzzleCheck, JudgesTheCalibrationPicturesAsAPersonWould) {
  struct Case {
    const char* name;
    Picture (*make)();
    bool flat;        // most pieces nearly flat
    bool look_alike;  // most of the others look alike
  };
  // The first three expect no look-alikes although their pieces resemble each other, because
  // measure_pieces leaves flat pieces out of that comparison.
  const Case cases[] = {
      {"clear sky", clear_sky, true, false},
      {"white wall", white_wall, true, false},
      {"blurred background", blurred_background, true, false},
      {"fine foliage", fine_foliage, false, true},
      {"text", text_page, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PuzzleCheck check = check_picture(c.make());
    EXPECT_EQ(check.grid.columns, 26u);
    EXPECT_EQ(check.grid.rows, 19u);
    // Both shares are of all 26 × 19 = 494 pieces: above 0.9 means at least 445 flat ones, below
    // 0.05 at most 24.
    if (c.flat) {
      EXPECT_GT(check.flat_share, 0.9);
    } else {
      EXPECT_LT(check.flat_share, 0.05);
    }
    if (c.look_alike) {
      EXPECT_GT(check.look_alike_share, 0.8);
    } else {
      EXPECT_LT(check.look_alike_share, 0.05);
    }
  }
}

TEST(PuzzleCheck, AFaceStandsOutOfTheSkyAroundIt) {
  const PuzzleCheck check = check_picture(face_in_sky());
  const double piece_w = double(kW) / check.grid.columns, piece_h = double(kH) / check.grid.rows;
  const auto flagged = [&](std::uint32_t i) {
    return std::find(check.flat.begin(), check.flat.end(), i) != check.flat.end() ||
           std::find(check.look_alike.begin(), check.look_alike.end(), i) != check.look_alike.end();
  };
  // The pieces under the eyes, the nose and the mouth are the ones a person
  // places first. (A smooth forehead may well count as flat.)
  const std::pair<double, double> features[] = {
      {kFaceX - 60, kFaceY - 10}, {kFaceX + 60, kFaceY - 10}, {kFaceX, kFaceY + 60}, {kFaceX, kFaceY + 130}};
  for (const auto& [x, y] : features) {
    // Truncation finds the piece that holds the point, numbered row by row: the mouth at (700,
    // 650) is in row 11, column 12, so piece 298.
    const auto i = std::uint32_t(y / piece_h) * check.grid.columns + std::uint32_t(x / piece_w);
    EXPECT_FALSE(flagged(i)) << "piece " << i << " under a feature of the face";
  }
  std::size_t sky = 0;
  for (std::uint32_t i = 0; i < check.grid.columns * check.grid.rows; ++i) {
    const double cx = (i % check.grid.columns + 0.5) * piece_w, cy = (i / check.grid.columns + 0.5) * piece_h;
    const double dx = (cx - kFaceX) / kFaceRx, dy = (cy - kFaceY) / kFaceRy;
    // Skips pieces centred within about 1.6 times the face's half-axes, a margin wide enough that
    // no remaining piece touches the hair. This drops 92 of the 494 pieces.
    if (dx * dx + dy * dy < 2.5) continue;
    ++sky;
    EXPECT_TRUE(std::find(check.flat.begin(), check.flat.end(), i) != check.flat.end()) << "piece " << i << " of sky";
  }
  // Guards against a loop that skipped nearly everything and so proved nothing; 402 pieces should
  // be left.
  EXPECT_GT(sky, 400u);
}

// Grain of one texture over a canvas cut into the most pieces validation
// allows: every piece is like the others, and the search for twins still
// compares each piece with a few, not with all.
TEST(PuzzleCheck, FortyThousandPiecesAreComparedWithAFewEach) {
  constexpr std::uint32_t kSide = 200, kPixels = kSide * 8;
  auto canvas = allocate_canvas(kPixels, kPixels);
  ASSERT_TRUE(canvas.has_value());
  Picture noise;
  for (std::uint32_t y = 0; y < kPixels; ++y) {
    std::uint8_t* row = canvas->row(y);
    for (std::uint32_t x = 0; x < kPixels * 3; x += 3) {
      const double grain = noise.noise(30);
      row[x] = std::uint8_t(std::clamp(110 + grain, 0.0, 255.0));
      row[x + 1] = std::uint8_t(std::clamp(140 + grain, 0.0, 255.0));
      row[x + 2] = std::uint8_t(std::clamp(70 + grain, 0.0, 255.0));
    }
  }
  const auto check = measure_pieces(*canvas, PieceGrid{kSide, kSide});
  ASSERT_TRUE(check.has_value());
  EXPECT_GT(check->look_alike_share, 0.9);
  EXPECT_LT(check->comparisons, 1100ull * kSide * kSide);  // a thousand each, against 800 million pairs
}

// The measuring asks whether it is still wanted and stops with the answer's
// message; a check asked nothing keeps going.
TEST(PuzzleCheck, MeasuringStopsWhenTheCallerHasGone) {
  const Picture sky = clear_sky();
  auto canvas = allocate_canvas(kW, kH);
  ASSERT_TRUE(canvas.has_value());
  for (std::uint32_t y = 0; y < kH; ++y) std::copy_n(sky.rgb.data() + std::size_t{y} * kW * 3, kW * 3, canvas->row(y));
  int asked = 0;
  const auto gone = measure_pieces(*canvas, PieceGrid{26, 19}, [&]() -> Result<void> {
    return ++asked < 2 ? Result<void>{} : fail("Cannot report export progress: Operation canceled");
  });
  EXPECT_EQ(gone.error(), "Cannot report export progress: Operation canceled");
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(measure_pieces(*canvas, PieceGrid{26, 19}).has_value());
}

int g_check_photo_opens = 0;

// One photo in nine slots (one of them turned) is read once for the check.
TEST(PuzzleCheck, APhotoInSeveralSlotsIsDecodedOnce) {
  struct Restore {
    ~Restore() { fs::ops() = fs::system_ops(); }
  } restore;
  fs::ops().open_read_at = [](int dir, const char* name) {
    if (std::string_view(name).starts_with("photo")) ++g_check_photo_opens;
    return fs::system_ops().open_read_at(dir, name);
  };
  testing::ProjectFolder folder;
  folder.layout().pieces = 100;
  folder.layout().width_cm = 49;
  folder.layout().height_cm = 36;
  const Picture leaves = fine_foliage();
  folder.add_jpeg("photo", kW, kH, 3, leaves.rgb, true);
  for (int k = 0; k < 9; ++k) folder.add_slot("photo", (k % 3) / 3.0, (k / 3) / 3.0, 1.0 / 3, 1.0 / 3).rotation = k == 4 ? 90 : 0;
  g_check_photo_opens = 0;
  auto check = puzzle_check(folder.project_file().string(), folder.project(), "L1",
                            [](const ExportProgress&) -> Result<void> { return {}; });
  ASSERT_TRUE(check.has_value()) << check.error();
  EXPECT_EQ(g_check_photo_opens, 1);
}

TEST(PuzzleCheck, PieceGridFollowsThePuzzleSize) {
  struct Case {
    std::uint32_t pieces;
    double width, height;
    std::uint32_t columns, rows;
  };
  // Rounding can lose pieces: 100 on 49 × 36 gives 11.67, so 12 columns, then 8.33, so 8 rows and
  // 96 pieces. The last case reaches the clamp, as sqrt(2 × 200) = 20 columns are cut to the 2
  // pieces there are.
  const Case cases[] = {{49, 18, 18, 7, 7}, {100, 49, 36, 12, 8}, {500, 49, 36, 26, 19},
                        {1000, 70, 50, 37, 27}, {1000, 50, 70, 27, 37}, {2000, 98, 75, 51, 39}, {2, 200, 1, 2, 1}};
  for (const Case& c : cases) {
    Layout layout;
    layout.pieces = c.pieces, layout.width_cm = c.width, layout.height_cm = c.height;
    const auto grid = piece_grid(layout);
    ASSERT_TRUE(grid.has_value());
    EXPECT_EQ(grid->columns, c.columns) << c.pieces << " pieces, " << c.width << " x " << c.height;
    EXPECT_EQ(grid->rows, c.rows) << c.pieces << " pieces, " << c.width << " x " << c.height;
  }
  Layout custom;
  custom.width_cm = 30, custom.height_cm = 20;
  EXPECT_EQ(piece_grid(custom).error(), "Choose a puzzle size with a piece count to check its pieces");
}

TEST(PuzzleCheck, RefusesALayoutItCannotCheckBeforeRendering) {
  testing::ProjectFolder folder;
  folder.layout().pieces = 49;
  // render_layout reports progress before it paints, so a call to this sink shows that a refusal
  // came too late.
  const auto no_progress = [](const ExportProgress&) -> Result<void> {
    ADD_FAILURE() << "nothing is rendered";
    return {};
  };
  const auto path = folder.project_file().string();
  // The cases follow the order of the checks in puzzle_check, and each step removes the previous
  // cause of refusal so that the next check is the one that answers.
  EXPECT_EQ(puzzle_check(path, folder.project(), "L2", no_progress).error(), "Layout not found");
  folder.add_slot(std::nullopt, 0, 0, 1, 1);
  EXPECT_EQ(puzzle_check(path, folder.project(), "L1", no_progress).error(), "This layout has no photos to check");
  folder.add_png("p", 4, 4, PNG_COLOR_TYPE_GRAY, std::vector<std::uint8_t>(16, 90));
  folder.add_slot("p", 0, 0, 1, 1);
  folder.layout().pieces = 0;
  EXPECT_EQ(puzzle_check(path, folder.project(), "L1", no_progress).error(),
            "Choose a puzzle size with a piece count to check its pieces");
  // 2.54 cm at 76 DPI is 38 samples across on the half plane: at most 9 pieces of 4.
  folder.layout().pieces = 100;
  EXPECT_EQ(puzzle_check(path, folder.project(), "L1", no_progress).error(),
            "The pieces are too small to check at this puzzle size");
}

}  // namespace
}  // namespace qb
