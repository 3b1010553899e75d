#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "common/result.h"
#include "document/project.h"
#include "export/canvas.h"
#include "export/geometry.h"
#include "common/pool.h"
#include "media/image.h"

namespace qb {

// Called on the calling thread with the number of picture-area rows finished,
// in increasing order, each time that number reaches a multiple of 64 below
// the area's height.
using RowsDone = std::function<Result<void>(std::int64_t rows_done)>;

// Fills the slot's picture area from `photo` by bilinear sampling of the
// cover placement, flattening transparent photo pixels onto `border`. Rows
// are spread over the pool; every pixel depends only on its own position, so
// the result does not depend on the number of workers. Fails only with the
// error of `rows_done`. An unrotated photo takes a shortcut that gives the
// same pixels; `axis_aligned_path` false is for testing that.
Result<void> paint_picture(Canvas& canvas, const SlotRect& rect, const Slot& slot, const Image& photo,
                           Rgb border, WorkerPool& pool, const RowsDone& rows_done,
                           bool axis_aligned_path = true);

// Whether painting the first `rows_painted` of `rows` rows sends progress.
bool progress_after(std::int64_t rows_painted, std::int64_t rows);

struct PictureGeometry;

// The same sampling as paint_picture, one output row at a time, for an 8-bit
// photo of pw × ph pixels whose rows are decoded while painting: row py reads
// only the photo rows photo_rows(py) names, both ends included, and both
// ends never decrease from one row to the next.
class RowPainter {
 public:
  RowPainter(const SlotRect& rect, const Slot& slot, std::uint32_t pw, std::uint32_t ph, ColorType color,
             Rgb border);

  // Picture-area rows; 0 when there is nothing to paint.
  std::int64_t rows() const;
  std::pair<std::int64_t, std::int64_t> photo_rows(std::int64_t py) const;
  // Paints output row py; photo row k is read from photo_rows[k].
  void paint(Canvas& canvas, const std::uint8_t* const* photo_rows, std::int64_t py) const;

 private:
  std::shared_ptr<const PictureGeometry> geometry_;
  SlotRect rect_;
  ColorType color_;
  Rgb border_;
};

}  // namespace qb
