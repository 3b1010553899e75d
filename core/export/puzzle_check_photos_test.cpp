// The puzzle check on real photographs no one in the project made, fetched
// from Debian packages when the test starts (scripts/real-photos), each as a
// 500-piece puzzle 36 cm tall. Every piece in the tables was judged by a
// person looking at it at the puzzle's size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "export/puzzle_check.h"
#include "export/test_support.h"

namespace qb {
namespace {

namespace stdfs = std::filesystem;

// Each photo is run through the whole puzzle check, and the verdict on a few chosen pieces is
// compared with a person's. The fixture fetches the photos once, check_photo builds a one-slot
// project around a photo and returns its PuzzleCheck, and the test looks up each listed piece in
// the flat and look_alike lists. A piece in neither list counts as distinct, so that verdict has
// no list of its own.
enum class Judged { flat, look_alike, distinct };

struct Piece {
  // Both count from 0 at the top left, as the check numbers its pieces.
  std::uint32_t row, column;
  Judged judged;
  const char* what;
};

struct Photo {
  const char* file;
  // Must equal the decoded photo's size: the renderer refuses an asset whose dimensions differ,
  // and the layout's width is derived from them.
  std::uint32_t width, height;
  // The expected grid for 500 pieces. For 2560 × 1600, sqrt(500 × 1.6) = 28.3 gives 28 columns,
  // and 500 / 28 = 17.9 gives 18 rows.
  std::uint32_t columns, rows;
  std::vector<Piece> pieces;
};

class RealPhotos : public ::testing::Test {
 protected:
  // Runs once before the suite's first test; only an exit status of 0 counts as fetched.
  static void SetUpTestSuite() {
    const std::string fetch =
        std::string(QB_SOURCE_DIR) + "/scripts/real-photos '" + QB_BINARY_DIR + "/real-photos'";
    fetched_ = std::system(fetch.c_str()) == 0;
  }
  static stdfs::path photos() { return stdfs::path(QB_BINARY_DIR) / "real-photos" / "photos"; }
  static inline bool fetched_ = false;
};

PuzzleCheck check_photo(const Photo& photo) {
  testing::ProjectFolder folder;
  const std::string name = photo.file;
  stdfs::copy_file(stdfs::path(QB_BINARY_DIR) / "real-photos" / "photos" / name, folder.dir() / "Media" / name);
  folder.project().assets.push_back(Asset{"photo", name, "Media/" + name, photo.width, photo.height});
  folder.layout().pieces = 500;
  folder.layout().height_cm = 36;
  // Keeps the photo's proportions, so 2560 × 1600 becomes 57.6 × 36 cm.
  folder.layout().width_cm = 36.0 * photo.width / photo.height;
  folder.add_slot("photo", 0, 0, 1, 1);
  auto check = puzzle_check(folder.project_file().string(), folder.project(), "L1",
                            [](const ExportProgress&) -> Result<void> { return {}; });
  EXPECT_TRUE(check.has_value()) << check.error();
  // After a failure this returns an empty check, whose 0 × 0 grid then fails the caller's column
  // assertion.
  return check.value_or(PuzzleCheck{});
}

TEST_F(RealPhotos, PiecesAreJudgedAsAPersonJudgedThem) {
  // Stops here because check_photo's copy_file throws when the photo is missing.
  ASSERT_TRUE(fetched_) << "scripts/real-photos could not fetch the photos";
  const Photo cases[] = {
      {"astronaut.png", 512, 512, 22, 23,
       {{4, 8, Judged::distinct, "an eye"},
        {6, 9, Judged::distinct, "the smile"},
        {9, 4, Judged::distinct, "a shoulder against the wall"},
        {16, 6, Judged::distinct, "the edge of the mission patch"},
        {1, 3, Judged::flat, "the grey wall"},
        {13, 19, Judged::flat, "the black behind the helmet"}}},
      {"OneStandsOut.jpg", 2560, 1600, 28, 18,
       {{8, 18, Judged::distinct, "the one orange moss star"},
        {9, 18, Judged::distinct, "the orange star's lower half"},
        {15, 12, Judged::distinct, "a white twig on the soil"},
        {3, 5, Judged::look_alike, "green moss"},
        {12, 20, Judged::look_alike, "green moss over dark gaps"}}},
      {"ColdRipple.jpg", 2560, 1600, 28, 18,
       {{7, 14, Judged::distinct, "the top of a thin mast in fog"},
        {9, 6, Judged::distinct, "the pier's corner against the fog"},
        {2, 5, Judged::flat, "fog"},
        {12, 3, Judged::flat, "fog over water"},
        {15, 10, Judged::look_alike, "deck planks"}}},
      {"Kite.jpg", 2560, 1600, 28, 18,
       {{6, 18, Judged::distinct, "the kite"},
        {6, 19, Judged::distinct, "the kite's yellow tip"},
        {10, 10, Judged::flat, "clear blue sky"},
        {14, 5, Judged::flat, "a deeper blue sky"}}},
      {"FallenLeaf.jpg", 2560, 1600, 28, 18,
       {{8, 20, Judged::distinct, "a leaf's vein"},
        {12, 24, Judged::distinct, "the leaf's dark fold"},
        {4, 3, Judged::flat, "dark bokeh"},
        {3, 13, Judged::flat, "a soft brown gradient"}}},
      {"grass.png", 512, 512, 22, 23,
       {{5, 5, Judged::look_alike, "grass"},
        {15, 12, Judged::look_alike, "grass"},
        {20, 3, Judged::look_alike, "grass"}}},
  };
  for (const Photo& photo : cases) {
    SCOPED_TRACE(photo.file);
    const PuzzleCheck check = check_photo(photo);
    // Checked before any piece, since the column count turns a row and column into a piece number.
    ASSERT_EQ(check.grid.columns, photo.columns);
    ASSERT_EQ(check.grid.rows, photo.rows);
    const auto in = [](const std::vector<std::uint32_t>& list, std::uint32_t i) {
      return std::find(list.begin(), list.end(), i) != list.end();
    };
    for (const Piece& piece : photo.pieces) {
      // In a grid 28 columns wide, row 6, column 18 is piece 6 × 28 + 18 = 186.
      const std::uint32_t i = piece.row * check.grid.columns + piece.column;
      const Judged got = in(check.flat, i) ? Judged::flat : in(check.look_alike, i) ? Judged::look_alike : Judged::distinct;
      EXPECT_EQ(got, piece.judged) << "piece " << piece.row << "," << piece.column << ": " << piece.what;
    }
  }
}

}  // namespace
}  // namespace qb
