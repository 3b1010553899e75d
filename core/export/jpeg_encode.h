#pragma once

#include <cstdint>

#include "common/result.h"
#include "export/canvas.h"
#include "export/sink.h"

namespace qb {

// Writes the canvas as a baseline JPEG with a JFIF header: Y, Cb and Cr at
// full resolution, quality 100, the standard Huffman tables and a density of
// dpi × dpi dots per inch; no EXIF or ICC data. Fails with
// "Cannot write JPEG: {error}".
Result<void> encode_jpeg(const Canvas& canvas, std::uint16_t dpi, const ByteSink& sink);

}  // namespace qb
