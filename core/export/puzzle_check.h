#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "document/project.h"
#include "export/canvas.h"
#include "export/export.h"

namespace qb {

// The check renders at about 3 pixels per millimetre: enough to see texture
// the size of a piece's tabs, small enough to answer within a second.
constexpr std::uint16_t kPuzzleCheckDpi = 76;

struct PieceGrid {
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
};

// columns = round(sqrt(pieces × width / height)), rows = round(pieces /
// columns), each at least 1. Fails for a layout without a piece count.
Result<PieceGrid> piece_grid(const Layout& layout);

// Pieces are numbered row by row from the top left, counting from 0.
struct PuzzleCheck {
  PieceGrid grid;
  std::vector<std::uint32_t> flat;        // no texture or feature to go by, in a colour other pieces share
  std::vector<std::uint32_t> look_alike;  // not flat, but another piece looks nearly the same
  double flat_share = 0;                  // of all pieces
  double look_alike_share = 0;
  // How many pairs of pieces the search for twins compared: it grows with
  // the pieces of similar colour, not with the square of the piece count.
  std::uint64_t comparisons = 0;
};

// Asked now and then while measuring; a failure stops the measuring with its message.
using MeasureProbe = std::function<Result<void>()>;

// Measures the pieces of a rendered layout.
Result<PuzzleCheck> measure_pieces(const Canvas& canvas, PieceGrid grid, const MeasureProbe& still_wanted = {});

// Renders the layout through the export's renderer at kPuzzleCheckDpi into
// memory and measures its pieces. Nothing is written to disk. Progress is the
// export's rendering progress. Failures: the validation message, "Layout not
// found", the messages for a layout without photos, without a piece count
// or with pieces too small to measure, and the renderer's own.
Result<PuzzleCheck> puzzle_check(std::string_view project_path, const Project& project, std::string_view layout_id,
                                 const ExportProgressSink& progress);

}  // namespace qb
