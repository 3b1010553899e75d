/*
 * Holds the two generators to the editor's results from a shared JSON file. Worked cases compare
 * every coordinate; the random run rebuilds the editor's inputs from a seed and compares one
 * digest per input, covering the grid cells and then the mixed ones. A last test checks grid_cost
 * alone, within a tolerance.
 */
#include "layout/generate.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qb {
namespace {

using nlohmann::json;

// The editor's tests read the same file: the worked cases and the digests of
// a random run, so the two implementations cannot drift apart unnoticed.
json shared_table() {
  // If the file cannot be opened, the parse throws and the test fails.
  std::ifstream in(std::string(QB_SOURCE_DIR) + "/testdata/generator-cases.json");
  return json::parse(in);
}

std::vector<PhotoShape> shapes(const json& photos) {
  std::vector<PhotoShape> out;
  for (const json& p : photos) out.push_back({p[0].get<double>(), p[1].get<double>()});
  return out;
}

// JSON compares numbers by value across types, so a 0 in the file equals 0.0 here.
json as_json(const std::vector<CellRect>& rects) {
  json out = json::array();
  for (const CellRect& r : rects) out.push_back({r.x, r.y, r.w, r.h});
  return out;
}

// The editor's random inputs, drawn by the same integer steps.
struct RandomInputs {
  explicit RandomInputs(std::uint32_t seed) : state(seed) {}
  // A state of zero would stay zero for ever, so the seed must not be zero.
  std::uint32_t next(std::uint32_t n) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state % n;
  }
  double side() {
    static constexpr double kSizes[] = {18, 36, 49, 50, 70, 75, 98};
    if (next(4) == 0) return 1 + next(200);
    return kSizes[next(7)];
  }
  struct Input {
    double width_cm = 0, height_cm = 0;
    std::vector<PhotoShape> photos;
  };
  // The order of draws is part of the contract: one draw more, fewer or swapped changes this input
  // and all later ones.
  Input input() {
    static constexpr double kShapes[][2] = {{1000, 1000}, {3000, 2000}, {2000, 3000}, {4000, 3000},
                                            {3000, 4000}, {1920, 1080}, {1000, 6000}};
    Input in;
    in.width_cm = side();
    in.height_cm = side();
    // Gives 0 to 24 photos, so empty layouts are tested too.
    const std::uint32_t n = next(25);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (next(3) == 0) {
        const double width = 1 + next(6000);
        in.photos.push_back({width, static_cast<double>(1 + next(6000))});
      } else {
        const auto& s = kShapes[next(7)];
        in.photos.push_back({s[0], s[1]});
      }
    }
    return in;
  }
  std::uint32_t state;
};

// Hashes bit patterns, low byte first, so even 0.0 and -0.0 differ.
std::string digest(const RandomInputs::Input& in) {
  std::uint32_t hash = 0x811c9dc5;
  const auto add = [&](const std::vector<CellRect>& rects) {
    for (const CellRect& r : rects) {
      for (const double v : {r.x, r.y, r.w, r.h}) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        for (int b = 0; b < 8; ++b) hash = (hash ^ static_cast<std::uint8_t>(bits >> (8 * b))) * 0x01000193u;
      }
    }
  };
  add(grid_rects(in.photos, in.width_cm, in.height_cm));
  add(mixed_tile_rects(in.photos, in.width_cm, in.height_cm));
  // Eight hex digits, leading zeros kept, and the terminator.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", hash);
  return text;
}

TEST(Generators, GiveTheEditorsCellsForTheWorkedCases) {
  const json cases = shared_table()["cases"];
  // Keeps a nearly empty table from passing unnoticed.
  ASSERT_GE(cases.size(), 10u);
  for (const json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const auto photos = shapes(c["photos"]);
    // Exact comparison: the numbers are the editor's own, to the last bit.
    EXPECT_EQ(as_json(grid_rects(photos, c["widthCm"], c["heightCm"])), c["grid"]);
    EXPECT_EQ(as_json(mixed_tile_rects(photos, c["widthCm"], c["heightCm"])), c["mixed"]);
  }
}

TEST(Generators, GiveTheEditorsCellsToTheLastBitForRandomInputs) {
  const json random = shared_table()["random"];
  RandomInputs inputs(random["seed"].get<std::uint32_t>());
  const std::size_t count = random["count"];
  ASSERT_EQ(random["digests"].size(), count);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto in = inputs.input();
    if (digest(in) == random["digests"][i]) continue;
    // Describes only the first five mismatches but counts them all.
    if (++differing <= 5) {
      ADD_FAILURE() << "input " << i << ": " << in.photos.size() << " photos on " << in.width_cm << " x "
                    << in.height_cm << " cm";
    }
  }
  EXPECT_EQ(differing, 0u);
}

TEST(Generators, GridCostsOfFourSquaresByRowCount) {
  const std::vector<PhotoShape> squares(4, {1000, 1000});
  // For two rows each cell's ratio is 49 * 2 / (36 * 2), about 1.361, whose logarithm is 0.308;
  // four photos make 1.23. Three rows hold 2, 1 and 1 photos, giving 2 * 0.714 + 2 * 1.407, about
  // 4.24.
  const double expected[] = {4.31, 1.23, 4.24, 6.78};
  for (int r = 1; r <= 4; ++r) EXPECT_NEAR(grid_cost(squares, r, 49, 36), expected[r - 1], 0.005) << r;
}

}  // namespace
}  // namespace qb
