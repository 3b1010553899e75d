#include "export/puzzle_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "common/pool.h"
#include "document/validate.h"
#include "export/checks.h"
#include "export/render.h"

namespace qb {

namespace {

// Thresholds, in 8-bit luminance levels on the check's half-resolution plane
// (one sample per 2 × 2 rendered pixels, about 0.67 mm), set on the
// calibration pictures of the tests. Per piece, clear sky and a white wall
// with sensor-like noise spread about 1.2 levels with a mean step of 0.8, a
// blurred background up to 5 and 0.7; fine foliage spreads 25 and more with
// steps of 17, a printed sign 64 and 18, a face over 20.
constexpr double kFlatSpread = 8.0;  // standard deviation of luminance
constexpr double kFlatEdge = 3.0;    // mean absolute luminance step between neighbours
// Root-mean-square difference of two pieces' descriptors below which a person
// takes one for the other: nine in ten foliage pieces have a twin closer than
// 7.4 (the farthest 10), while no piece of the sign comes closer than 8.8
// (most 15 and more).
constexpr double kLookAlikeDistance = 8.5;

constexpr int kCells = 4;
constexpr std::uint32_t kMinPieceSamples = 4;  // the descriptor's grid of luminance means per piece
// Colour and the direction of texture weigh as much as a cell's brightness.
constexpr double kTextureWeight = 3;

struct Planes {
  std::uint32_t width = 0, height = 0;
  std::vector<float> luma, red_green, blue_green;
};

// 2 × 2 box averages: sensor noise and the bilinear sampler's pixel-level
// ripple would otherwise read as texture.
Planes half_planes(const Canvas& canvas) {
  Planes p;
  p.width = std::max<std::uint32_t>(canvas.width / 2, 1);
  p.height = std::max<std::uint32_t>(canvas.height / 2, 1);
  const std::size_t n = std::size_t{p.width} * p.height;
  p.luma.assign(n, 0), p.red_green.assign(n, 0), p.blue_green.assign(n, 0);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::uint32_t x = 0; x < p.width; ++x) {
      float l = 0, rg = 0, bg = 0;
      int count = 0;
      for (std::uint32_t dy = 0; dy < 2; ++dy) {
        for (std::uint32_t dx = 0; dx < 2; ++dx) {
          const std::uint32_t sx = std::min(x * 2 + dx, canvas.width - 1);
          const std::uint32_t sy = std::min(y * 2 + dy, canvas.height - 1);
          const std::uint8_t* px = canvas.row(sy) + std::size_t{sx} * 3;
          l += 0.299f * px[0] + 0.587f * px[1] + 0.114f * px[2];
          rg += float(px[0]) - float(px[1]);
          bg += float(px[2]) - float(px[1]);
          ++count;
        }
      }
      const std::size_t i = std::size_t{y} * p.width + x;
      p.luma[i] = l / count, p.red_green[i] = rg / count, p.blue_green[i] = bg / count;
    }
  }
  return p;
}

struct PieceStats {
  double spread = 0, edge = 0;
  std::array<double, kCells * kCells + 4> descriptor{};
};

std::uint32_t split(std::uint32_t i, std::uint32_t parts, std::uint32_t length) {
  return static_cast<std::uint32_t>(std::uint64_t{i} * length / parts);
}

PieceStats piece_stats(const Planes& p, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
  PieceStats s;
  x1 = std::max(x1, x0 + 1), y1 = std::max(y1, y0 + 1);
  double sum = 0, squares = 0, rg = 0, bg = 0, gx = 0, gy = 0;
  std::size_t gx_n = 0, gy_n = 0;
  std::array<double, kCells * kCells> cell_sum{};
  std::array<std::size_t, kCells * kCells> cell_n{};
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::size_t row = std::size_t{y} * p.width;
    const int cy = static_cast<int>(std::uint64_t{y - y0} * kCells / (y1 - y0));
    for (std::uint32_t x = x0; x < x1; ++x) {
      const double l = p.luma[row + x];
      sum += l, squares += l * l;
      rg += p.red_green[row + x], bg += p.blue_green[row + x];
      const int cx = static_cast<int>(std::uint64_t{x - x0} * kCells / (x1 - x0));
      cell_sum[cy * kCells + cx] += l, ++cell_n[cy * kCells + cx];
      if (x + 1 < x1) gx += std::abs(p.luma[row + x + 1] - l), ++gx_n;
      if (y + 1 < y1) gy += std::abs(p.luma[row + p.width + x] - l), ++gy_n;
    }
  }
  const double n = double(x1 - x0) * double(y1 - y0);
  const double mean = sum / n;
  s.spread = std::sqrt(std::max(squares / n - mean * mean, 0.0));
  const double mx = gx_n ? gx / gx_n : 0, my = gy_n ? gy / gy_n : 0;
  s.edge = (mx + my) / 2;
  for (int c = 0; c < kCells * kCells; ++c) s.descriptor[c] = cell_n[c] ? cell_sum[c] / cell_n[c] : mean;
  s.descriptor[kCells * kCells] = rg / n * kTextureWeight;
  s.descriptor[kCells * kCells + 1] = bg / n * kTextureWeight;
  s.descriptor[kCells * kCells + 2] = mx * kTextureWeight;
  s.descriptor[kCells * kCells + 3] = my * kTextureWeight;
  return s;
}

double distance(const PieceStats& a, const PieceStats& b) {
  double d = 0;
  for (std::size_t i = 0; i < a.descriptor.size(); ++i) {
    const double diff = a.descriptor[i] - b.descriptor[i];
    d += diff * diff;
  }
  return std::sqrt(d / a.descriptor.size());
}

}  // namespace

Result<PieceGrid> piece_grid(const Layout& layout) {
  if (layout.pieces == 0 || !(layout.width_cm > 0) || !(layout.height_cm > 0)) {
    return fail("Choose a puzzle size with a piece count to check its pieces");
  }
  PieceGrid grid;
  const double columns = std::round(std::sqrt(layout.pieces * layout.width_cm / layout.height_cm));
  grid.columns = static_cast<std::uint32_t>(std::clamp(columns, 1.0, double(layout.pieces)));
  grid.rows = static_cast<std::uint32_t>(std::max(std::round(double(layout.pieces) / grid.columns), 1.0));
  return grid;
}

PuzzleCheck measure_pieces(const Canvas& canvas, PieceGrid grid) {
  const Planes planes = half_planes(canvas);
  const std::uint32_t count = grid.columns * grid.rows;
  std::vector<PieceStats> stats(count);
  std::vector<bool> flat(count, false);
  for (std::uint32_t r = 0; r < grid.rows; ++r) {
    for (std::uint32_t c = 0; c < grid.columns; ++c) {
      const std::uint32_t i = r * grid.columns + c;
      stats[i] = piece_stats(planes, split(c, grid.columns, planes.width), split(c + 1, grid.columns, planes.width),
                             split(r, grid.rows, planes.height), split(r + 1, grid.rows, planes.height));
      flat[i] = stats[i].spread < kFlatSpread && stats[i].edge < kFlatEdge;
    }
  }
  PuzzleCheck check;
  check.grid = grid;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (flat[i]) {
      check.flat.push_back(i);
      continue;
    }
    // Flat pieces are already counted once; among the others, a twin is
    // what makes a piece hard to place.
    double nearest = std::numeric_limits<double>::infinity();
    for (std::uint32_t k = 0; k < count && nearest >= kLookAlikeDistance; ++k) {
      if (k != i && !flat[k]) nearest = std::min(nearest, distance(stats[i], stats[k]));
    }
    if (nearest < kLookAlikeDistance) check.look_alike.push_back(i);
  }
  check.flat_share = count ? double(check.flat.size()) / count : 0;
  check.look_alike_share = count ? double(check.look_alike.size()) / count : 0;
  return check;
}

Result<PuzzleCheck> puzzle_check(std::string_view project_path, const Project& project, std::string_view layout_id,
                                 const ExportProgressSink& progress) {
  if (auto valid = validate(project); !valid) return fail(valid.error());
  const auto layout = std::find_if(project.layouts.begin(), project.layouts.end(),
                                   [&](const Layout& l) { return l.id == layout_id; });
  if (layout == project.layouts.end()) return fail("Layout not found");
  if (std::none_of(layout->slots.begin(), layout->slots.end(), [](const Slot& s) { return s.asset_id.has_value(); })) {
    return fail("This layout has no photos to check");
  }
  auto grid = piece_grid(*layout);
  if (!grid) return fail(grid.error());
  auto size = dimensions(*layout, kPuzzleCheckDpi);
  if (!size) return fail(size.error());
  // A piece needs a few samples across to be measured at all; a document
  // asking for more pieces than that would only buy a very long wait.
  if (size->first / 2 / grid->columns < kMinPieceSamples || size->second / 2 / grid->rows < kMinPieceSamples) {
    return fail("The pieces are too small to check at this puzzle size");
  }
  auto canvas = allocate_canvas(size->first, size->second);
  if (!canvas) return fail(canvas.error());
  WorkerPool pool(0);
  const Rgb border = parse_border_color(layout->border_color);
  fill_canvas(*canvas, border, pool);
  if (auto r = render_layout(*canvas, *layout, project, project_path, kPuzzleCheckDpi, border, pool, progress); !r) {
    return fail(r.error());
  }
  return measure_pieces(*canvas, *grid);
}

}  // namespace qb
