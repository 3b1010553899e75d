#pragma once

#include <cstddef>
#include <cstdint>

#include "common/result.h"
#include "export/canvas.h"
#include "export/pool.h"
#include "export/sink.h"

namespace qb {

struct PngOptions {
  // Uncompressed bytes per parallel deflate block, rounded to whole rows.
  std::size_t block_bytes = std::size_t{256} << 10;
};

// Writes the canvas as an 8-bit RGB, non-interlaced PNG whose pHYs chunk
// gives round(dpi / 0.0254) pixels per metre. Rows are filtered by the
// smallest sum of absolute signed bytes and the image data is one zlib
// stream at level 6, compressed in parallel blocks. Failures are
// "Cannot write PNG: {error}" or, for the end of the stream,
// "Cannot finish PNG: {error}".
Result<void> encode_png(const Canvas& canvas, std::uint16_t dpi, const ByteSink& sink, WorkerPool& pool,
                        const PngOptions& options = {});

}  // namespace qb
