/*
 * Divides the unit square into one cell per photo in two ways, judging a division by how far cell
 * proportions lie from photo proportions. The grid prices each row count with grid_cost and builds
 * cells only for the cheapest. The mixed layout cuts the photo list and its area in two, again and
 * again, until single photos remain. Cells are fractions of the sheet; the centimetre sizes serve
 * only to work out true proportions.
 */
#include "layout/generate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qb {
namespace {

// Every expression keeps the editor's operand order: floating-point results
// depend on it.
double crop_cost(double cell_ratio, const PhotoShape& photo) {
  // The logarithm makes errors symmetric: a cell twice as wide as its photo and one half as wide
  // both cost about 0.693.
  return std::abs(layout_log(cell_ratio / (photo.width / photo.height)));
}

// The first rows take the remainder, one photo each: 7 photos in 3 rows give 3, 2, 2. Needs rows
// of at least 1.
std::vector<int> row_lengths(int n, int rows) {
  const int base = n / rows;
  const int longer = n % rows;
  std::vector<int> lengths(static_cast<std::size_t>(rows));
  for (int j = 0; j < rows; ++j) lengths[static_cast<std::size_t>(j)] = j < longer ? base + 1 : base;
  return lengths;
}

class MixedTiles {
 public:
  MixedTiles(double width_cm, double height_cm) : width_cm_(width_cm), height_cm_(height_cm) {}

  void place(std::span<const PhotoShape> list, double x, double y, double w, double h) {
    const int n = static_cast<int>(list.size());
    if (n == 0) return;
    if (n == 1) {
      rects.push_back({x, y, w, h});
      return;
    }
    // This even split stands if no cost compares below infinity, as with NaN.
    int best_k = n / 2;
    bool best_side = true;
    double best_cost = std::numeric_limits<double>::infinity();
    // Both parts keep at least one photo, so the recursion ends; 8 photos try splits 2 to 6.
    const int first = std::max(1, n / 4);
    const int last = std::min(n - 1, (3 * n + 3) / 4);  // ceil(3n / 4)
    for (int k = first; k <= last; ++k) {
      const double f = static_cast<double>(k) / n;
      // Prices every photo against the whole part's shape, not the cell it finally gets.
      const double side = part_cost(list, k, ratio(w * f, h), ratio(w * (1 - f), h));
      if (side < best_cost) {
        best_cost = side;
        best_k = k;
        best_side = true;
      }
      const double stacked = part_cost(list, k, ratio(w, h * f), ratio(w, h * (1 - f)));
      if (stacked < best_cost) {
        best_cost = stacked;
        best_k = k;
        best_side = false;
      }
    }
    const double f = static_cast<double>(best_k) / n;
    const auto a = list.first(static_cast<std::size_t>(best_k));
    const auto b = list.subspan(static_cast<std::size_t>(best_k));
    if (best_side) {
      place(a, x, y, w * f, h);
      place(b, x + w * f, y, w * (1 - f), h);
    } else {
      place(a, x, y, w, h * f);
      place(b, x, y + h * f, w, h * (1 - f));
    }
  }

  std::vector<CellRect> rects;

 private:
  double ratio(double w, double h) const { return (width_cm_ * w) / (height_cm_ * h); }

  static double part_cost(std::span<const PhotoShape> list, int k, double ratio_a, double ratio_b) {
    double cost = 0;
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
      cost += crop_cost(i < k ? ratio_a : ratio_b, list[static_cast<std::size_t>(i)]);
    }
    return cost;
  }

  double width_cm_, height_cm_;
};

}  // namespace

double grid_cost(std::span<const PhotoShape> photos, int rows, double width_cm, double height_cm) {
  double cost = 0;
  std::size_t next = 0;
  for (const int k : row_lengths(static_cast<int>(photos.size()), rows)) {
    // A cell is width_cm / k wide and height_cm / rows high.
    const double ratio = (width_cm * rows) / (height_cm * k);
    for (int i = 0; i < k; ++i) cost += crop_cost(ratio, photos[next++]);
  }
  return cost;
}

std::vector<CellRect> grid_rects(std::span<const PhotoShape> photos, double width_cm, double height_cm) {
  const int n = static_cast<int>(photos.size());
  if (n == 0) return {};
  int best_rows = 1;
  double best_cost = grid_cost(photos, 1, width_cm, height_cm);
  for (int r = 2; r <= n; ++r) {
    const double cost = grid_cost(photos, r, width_cm, height_cm);
    if (cost < best_cost) {
      best_cost = cost;
      best_rows = r;
    }
  }
  std::vector<CellRect> rects;
  rects.reserve(photos.size());
  const std::vector<int> lengths = row_lengths(n, best_rows);
  for (int j = 0; j < best_rows; ++j) {
    const int k = lengths[static_cast<std::size_t>(j)];
    for (int i = 0; i < k; ++i) {
      rects.push_back({static_cast<double>(i) / k, static_cast<double>(j) / best_rows, 1.0 / k, 1.0 / best_rows});
    }
  }
  return rects;
}

std::vector<CellRect> mixed_tile_rects(std::span<const PhotoShape> photos, double width_cm, double height_cm) {
  MixedTiles tiles(width_cm, height_cm);
  tiles.place(photos, 0, 0, 1, 1);
  // A member is not moved implicitly on return.
  return std::move(tiles.rects);
}

}  // namespace qb
