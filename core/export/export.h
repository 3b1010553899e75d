#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "document/project.h"

namespace qb {

struct ExportProgress {
  enum class Phase { rendering, encoding };
  Phase phase = Phase::rendering;
  std::uint64_t completed = 0;  // thousandths of a slot
  std::uint64_t total = 0;
};

// Sends one ExportProgress; fails with the channel's message.
using ExportProgressSink = std::function<Result<void>(const ExportProgress&)>;

// Pixel width and height of a layout at a DPI.
Result<std::pair<std::uint32_t, std::uint32_t>> dimensions(const Layout& layout, std::uint16_t dpi);

struct ExportOptions {
  // Threads that render and compress; 0 is one per hardware thread and 1
  // keeps all work on the calling thread. The image does not depend on it.
  unsigned threads = 0;
  // False decodes every photo whole, one at a time; the image, the progress
  // and the failures do not depend on it.
  bool stream_photos = true;
  // Millimetres added on every side and filled by extending the outermost
  // pixels, 0 to 5; 0 writes exactly the image without it. The DPI stated in
  // the file is the export's, so the stated physical size grows with it.
  double bleed_mm = 0;
  // PDF and TIFF in CMYK through the print profile (a PDF/X-1a file);
  // otherwise in sRGB (a PDF/X-4 file). PNG and JPEG are RGB only.
  bool cmyk = false;
  // A PDF's image compressed without loss instead of as a quality-100 JPEG.
  bool lossless = false;
};

// Checks the request, renders the layout at full resolution and publishes the
// image over `output`. On failure the output file is as it was and no
// staging file remains.
Result<void> export_with_progress(std::string_view project_path, const Project& project,
                                  std::string_view layout_id, std::string_view output,
                                  std::uint16_t dpi, const ExportProgressSink& progress);

Result<void> export_with_progress(std::string_view project_path, const Project& project,
                                  std::string_view layout_id, std::string_view output,
                                  std::uint16_t dpi, const ExportProgressSink& progress,
                                  const ExportOptions& options);

}  // namespace qb
