#pragma once

#include <cstdint>
#include <functional>

#include "common/result.h"
#include "document/project.h"
#include "export/canvas.h"
#include "export/geometry.h"
#include "export/pool.h"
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

}  // namespace qb
