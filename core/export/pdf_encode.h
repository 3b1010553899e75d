#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "common/pool.h"
#include "common/result.h"
#include "export/canvas.h"
#include "export/sink.h"
#include "export/units.h"

namespace qb {

struct PdfPageSetup {
  // The puzzle's trimmed size and the bleed on every side, in points
  // (1/72 inch). The canvas fills the trimmed size grown by the bleed.
  double trim_width_pt = 0;
  double trim_height_pt = 0;
  double bleed_pt = 0;
  std::string title;      // the layout's name, UTF-8
  std::time_t created = 0;  // stated as creation and modification time
  // The document's identifiers made from the above rather than at random.
  bool reproducible = false;
};

struct PdfOptions {
  // PDF/X-1a:2003 with the image in DeviceCMYK through the print profile;
  // otherwise PDF/X-4 with the image in ICC-based sRGB.
  bool cmyk = false;
  // The image compressed without loss (Flate) rather than as a quality-100
  // JPEG. CMYK images are always compressed without loss.
  bool lossless = false;
};

// Writes the canvas as a one-page PDF/X file: MediaBox and BleedBox the full
// canvas, TrimBox the puzzle inside the bleed, an output intent with the
// print profile embedded, the version keys, /Trapped /False, a document ID and
// the dates; no fonts, annotations or transparency. The image data passes to
// the sink as it is compressed, so beyond the canvas the writer holds a few
// compressed strips and the profiles. Fails with "Cannot write PDF: {error}".
// With `ahead`, made from jpeg_units(canvas, dpi) for a JPEG-compressed RGB
// image or png_units(canvas) for a lossless one, the strips it has compressed
// already are used as they are.
Result<void> encode_pdf(const Canvas& canvas, std::uint16_t dpi, const PdfPageSetup& page, const PdfOptions& options,
                        const ByteSink& sink, WorkerPool& pool, Precoder* ahead = nullptr);

}  // namespace qb
