#pragma once

#include <cstddef>
#include <cstdint>

#include "common/result.h"
#include "export/canvas.h"
#include "common/pool.h"
#include "export/sink.h"
#include "export/units.h"

namespace qb {

struct PngOptions {
  // Uncompressed bytes per parallel deflate block, rounded to whole rows.
  std::size_t block_bytes = std::size_t{256} << 10;
};

// Writes the canvas as an 8-bit RGB, non-interlaced PNG marked sRGB (sRGB,
// gAMA and cHRM chunks) whose pHYs chunk gives round(dpi / 0.0254) pixels
// per metre. Rows are filtered by the
// smallest sum of absolute signed bytes and the image data is one zlib
// stream at level 6, compressed in parallel blocks. Failures are
// "Cannot write PNG: {error}" or, for the end of the stream,
// "Cannot finish PNG: {error}". With `ahead`, made from png_units with the
// same options, the blocks it has compressed already are used as they are.
Result<void> encode_png(const Canvas& canvas, std::uint16_t dpi, const ByteSink& sink, WorkerPool& pool,
                        const PngOptions& options = {}, Precoder* ahead = nullptr);

// The image data's deflate blocks, for compressing ahead. The canvas must
// outlive the result.
UnitSource png_units(const Canvas& canvas, const PngOptions& options = {});

}  // namespace qb
