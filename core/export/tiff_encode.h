#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "common/pool.h"
#include "common/result.h"
#include "export/canvas.h"

namespace qb {

// A TIFF's directory follows its data and the header points at it, so the
// encoder writes at offsets. Fails with the underlying error text only.
using PositionalSink = std::function<Result<void>(std::uint64_t offset, std::span<const std::uint8_t> bytes)>;

struct TiffOptions {
  // CMYK through the print profile, with that profile embedded; otherwise
  // RGB with an sRGB profile.
  bool cmyk = false;
};

// Writes the canvas as an 8-bit TIFF in strips compressed with Deflate and
// the horizontal predictor, with resolution tags of dpi × dpi pixels per inch.
// Rows are converted as their strip is compressed, on the pool's workers, so
// the writer holds a few strips beyond the canvas. Fails with
// "Cannot write TIFF: {error}".
Result<void> encode_tiff(const Canvas& canvas, std::uint16_t dpi, const TiffOptions& options,
                         const PositionalSink& sink, WorkerPool& pool);

}  // namespace qb
