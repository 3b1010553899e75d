#include "export/export.h"

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "export/bleed.h"
#include "export/checks.h"
#include "export/jpeg_encode.h"
#include "export/pdf_encode.h"
#include "export/png_encode.h"
#include "export/render.h"
#include "export/tiff_encode.h"
#include "export/units.h"
#include "storage/fs.h"
#include "storage/staging.h"

namespace qb {

namespace {

// Compressed data held back while rendering; together with a decoded photo
// and the canvas it stays within the export's memory allowance.
constexpr std::size_t kAheadBudget = std::size_t{16} << 20;

// SOURCE_DATE_EPOCH, as reproducible builds set it, fixes the time a file
// states and so makes an export's bytes the same on every run.
std::optional<std::time_t> fixed_time() {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (text == nullptr || *text == '\0') return std::nullopt;
  long long seconds = 0;
  const auto [end, ec] = std::from_chars(text, text + std::strlen(text), seconds);
  if (ec != std::errc() || *end != '\0' || seconds < 0) return std::nullopt;
  return static_cast<std::time_t>(seconds);
}

}  // namespace

Result<void> export_with_progress(std::string_view project_path, const Project& project,
                                  std::string_view layout_id, std::string_view output,
                                  std::uint16_t dpi, const ExportProgressSink& progress) {
  return export_with_progress(project_path, project, layout_id, output, dpi, progress, ExportOptions{});
}

Result<void> export_with_progress(std::string_view project_path, const Project& project,
                                  std::string_view layout_id, std::string_view output,
                                  std::uint16_t dpi, const ExportProgressSink& progress,
                                  const ExportOptions& options) {
  auto plan = prepare_export(project_path, project, layout_id, output, dpi);
  if (!plan) return fail(plan.error());
  if (auto r = check_bleed(options.bleed_mm); !r) return r;
  const ExportFormat format = plan->format;
  if (options.cmyk && format != ExportFormat::pdf && format != ExportFormat::tiff)
    return fail("CMYK export must be PDF or TIFF");
  const std::uint32_t bleed = bleed_pixels(options.bleed_mm, dpi);
  auto full = bled_size(plan->width, plan->height, bleed);
  if (!full) return fail(full.error());
  // The picture is drawn into the start of the full-size buffer and grown in
  // place, so a bleed needs no second canvas.
  auto canvas = allocate_canvas(full->first, full->second);
  if (!canvas) return fail(canvas.error());
  canvas->width = plan->width, canvas->height = plan->height;

  WorkerPool pool(options.threads);
  fill_canvas(*canvas, plan->border, pool);
  // While the photos are decoded one after another the workers are idle, so
  // rows that no later slot touches are compressed already. The pool and the
  // canvas outlive this, whose destructor waits for what is still running.
  // Rows that the bleed will still move cannot be compressed early.
  // Lossless PDF image data is the PNG encoder's; TIFF and CMYK data are
  // made while writing.
  const bool png = format == ExportFormat::png || (format == ExportFormat::pdf && options.lossless);
  const bool early_units = format == ExportFormat::png || format == ExportFormat::jpeg ||
                           (format == ExportFormat::pdf && !options.cmyk);
  std::optional<Precoder> ahead;
  if (bleed == 0 && early_units)
    ahead.emplace(png ? png_units(*canvas) : jpeg_units(*canvas, dpi), pool, kAheadBudget);
  if (auto r = render_layout(
          *canvas, *plan->layout, project, project_path, dpi, plan->border, pool, progress,
          [&](std::uint32_t rows) {
            if (ahead) ahead->advance(rows);
          },
          options.stream_photos);
      !r) {
    return r;
  }
  if (bleed > 0) extend_edges(*canvas, plan->width, plan->height, bleed);
  if (auto r = report_progress(progress, {ExportProgress::Phase::encoding, 0, 0}); !r) return r;

  auto staging = StagingFile::create(plan->folder);
  if (!staging) return fail("Cannot stage export: " + staging.error());
  const ByteSink to_file = [&](std::span<const std::uint8_t> bytes) {
    return staging->write_all(std::as_bytes(bytes));
  };
  // From here on the staging file's destructor removes it on every early return.
  Precoder* early = ahead ? &*ahead : nullptr;
  Result<void> encoded;
  switch (format) {
    case ExportFormat::png: encoded = encode_png(*canvas, dpi, to_file, pool, {}, early); break;
    case ExportFormat::jpeg: encoded = encode_jpeg(*canvas, dpi, to_file, pool, {}, early); break;
    case ExportFormat::pdf: {
      PdfPageSetup page;
      page.trim_width_pt = plan->layout->width_cm / 2.54 * 72;
      page.trim_height_pt = plan->layout->height_cm / 2.54 * 72;
      page.bleed_pt = options.bleed_mm / 25.4 * 72;
      page.title = plan->layout->name;
      const auto fixed = fixed_time();
      page.created = fixed.value_or(std::time(nullptr));
      page.reproducible = fixed.has_value();
      encoded = encode_pdf(*canvas, dpi, page, {options.cmyk, options.lossless}, to_file, pool, early);
      break;
    }
    case ExportFormat::tiff: {
      std::uint64_t at = 0;
      const PositionalSink to_offset = [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) -> Result<void> {
        if (offset != at) {
          const std::int64_t moved = fs::seek(staging->fd(), static_cast<std::int64_t>(offset), SEEK_SET);
          if (moved < 0) return fail(fs::error_text(static_cast<int>(-moved)));
        }
        if (auto r = staging->write_all(std::as_bytes(bytes)); !r) return r;
        at = offset + bytes.size();
        return {};
      };
      encoded = encode_tiff(*canvas, dpi, {options.cmyk}, to_offset, pool);
      break;
    }
  }
  if (!encoded) return encoded;
  if (auto r = staging->sync(); !r) return fail("Cannot flush export: " + r.error());
  if (auto r = staging->publish_replace(plan->file); !r) return fail("Cannot publish export: " + r.error());
  return {};
}

}  // namespace qb
