#pragma once

#include <span>
#include <vector>

namespace qb {

// The editor's two layout generators, computed here for the command-line
// tool. They give the editor's results to the last bit: the same operations
// in the same order, and the same logarithm (layout_log), so that a tie the
// editor breaks one way is broken the same way here.

// A photo as the generators see it: only width / height counts.
struct PhotoShape {
  double width = 0;
  double height = 0;
};

// A cell of the unit square, origin top left.
struct CellRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const CellRect&) const = default;
};

// "Optimized grid": the cell of each photo, in photo order, for the row count
// that crops least; a larger row count must be strictly cheaper to win.
std::vector<CellRect> grid_rects(std::span<const PhotoShape> photos, double width_cm, double height_cm);

// "Mixed tiles": the cell of each photo, in photo order, from recursive
// two-way cuts; ties go to the smaller split count, then side by side.
std::vector<CellRect> mixed_tile_rects(std::span<const PhotoShape> photos, double width_cm, double height_cm);

// The crop cost of `rows` rows filled in order (the grid's measure).
double grid_cost(std::span<const PhotoShape> photos, int rows, double width_cm, double height_cm);

// The natural logarithm as the editor's script engine computes it, which is
// not always the C library's to the last bit.
double layout_log(double x);

}  // namespace qb
