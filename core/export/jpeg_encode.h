#pragma once

#include <cstddef>
#include <cstdint>

#include "common/result.h"
#include "export/canvas.h"
#include "common/pool.h"
#include "export/sink.h"
#include "export/units.h"

namespace qb {

struct JpegOptions {
  // Uncompressed bytes per strip compressed in parallel, rounded to whole
  // rows of 8 × 8 blocks.
  std::size_t strip_bytes = std::size_t{1} << 20;
};

// Writes the canvas as a baseline JPEG with a JFIF header: Y, Cb and Cr at
// full resolution, quality 100, the standard Huffman tables and a density of
// dpi × dpi dots per inch; the sRGB ICC profile in APP2 and no EXIF data.
// Fails with
// "Cannot write JPEG: {error}". Strips are compressed in parallel and joined
// by restart markers; the bytes do not depend on the number of workers. With
// `ahead`, made from jpeg_units with the same arguments, the strips it has
// compressed already are used as they are.
Result<void> encode_jpeg(const Canvas& canvas, std::uint16_t dpi, const ByteSink& sink, WorkerPool& pool,
                         const JpegOptions& options = {}, Precoder* ahead = nullptr);

// The strips, for compressing ahead. The canvas must outlive the result.
UnitSource jpeg_units(const Canvas& canvas, std::uint16_t dpi, const JpegOptions& options = {});

}  // namespace qb
