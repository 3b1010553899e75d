#include "export/render.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "export/geometry.h"
#include "export/sample.h"
#include "media/decode.h"
#include "storage/paths.h"

namespace qb {

namespace {

std::vector<std::uint8_t> color_row(std::size_t pixels, Rgb color) {
  std::vector<std::uint8_t> row(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    row[i * 3] = color.r;
    row[i * 3 + 1] = color.g;
    row[i * 3 + 2] = color.b;
  }
  return row;
}

void clear_rect(Canvas& canvas, const SlotRect& r, const std::vector<std::uint8_t>& pattern) {
  const auto bytes = static_cast<std::size_t>(r.x1 - r.x0) * 3;
  for (auto y = r.y0; y < r.y1; ++y) {
    std::memcpy(canvas.row(static_cast<std::uint32_t>(y)) + r.x0 * 3, pattern.data(), bytes);
  }
}

Result<void> rendering(const ExportProgressSink& progress, std::uint64_t completed, std::uint64_t total) {
  return report_progress(progress, {ExportProgress::Phase::rendering, completed, total});
}

}  // namespace

Result<void> report_progress(const ExportProgressSink& progress, const ExportProgress& message) {
  if (auto r = progress(message); !r) return fail("Cannot report export progress: " + r.error());
  return {};
}

void fill_canvas(Canvas& canvas, Rgb color, WorkerPool& pool) {
  const auto pattern = color_row(canvas.width, color);
  // Bands of rows in parallel: the first touch of each page is part of the cost.
  constexpr std::uint32_t kBand = 64;
  const std::size_t bands = (canvas.height + kBand - 1) / kBand;
  (void)pool.ordered_for(
      bands, bands,
      [&](std::size_t band) -> Result<void> {
        const auto begin = static_cast<std::uint32_t>(band * kBand);
        const auto end = std::min(begin + kBand, canvas.height);
        for (auto y = begin; y < end; ++y) std::memcpy(canvas.row(y), pattern.data(), pattern.size());
        return {};
      },
      [](std::size_t) -> Result<void> { return {}; });
}

Result<void> render_layout(Canvas& canvas, const Layout& layout, const Project& project,
                           std::string_view project_path, std::uint16_t dpi, Rgb border,
                           WorkerPool& pool, const ExportProgressSink& progress,
                           const std::function<void(std::uint32_t rows)>& rows_final) {
  const std::uint64_t n = layout.slots.size();
  if (n == 0) return {};
  const std::uint64_t total = n * 1000;
  if (auto r = rendering(progress, 0, total); !r) return r;

  const auto pattern = color_row(canvas.width, border);
  const double b = layout.border_mm / 25.4 * dpi;
  std::vector<SlotRect> rects;
  rects.reserve(n);
  for (const Slot& slot : layout.slots) rects.push_back(slot_pixel_rect(slot, canvas.width, canvas.height, b));
  // Rows above the highest outer rectangle still to come are finished.
  std::vector<std::uint32_t> final_rows(n + 1, canvas.height);
  for (std::uint64_t i = n; i-- > 0;) {
    final_rows[i] = final_rows[i + 1];
    if (!rects[i].outer_empty()) final_rows[i] = std::min(final_rows[i], static_cast<std::uint32_t>(rects[i].y0));
  }
  if (rows_final) rows_final(final_rows[0]);

  for (std::uint64_t i = 0; i < n; ++i) {
    const Slot& slot = layout.slots[i];
    const SlotRect& rect = rects[i];
    if (!rect.outer_empty()) clear_rect(canvas, rect, pattern);
    const std::uint64_t slot_done = (i + 1) * 1000;
    if (!slot.asset_id) {
      if (auto r = rendering(progress, slot_done, total); !r) return r;
      if (rows_final) rows_final(final_rows[i + 1]);
      continue;
    }
    auto asset = std::find_if(project.assets.begin(), project.assets.end(),
                              [&](const Asset& a) { return a.id == *slot.asset_id; });
    if (asset == project.assets.end()) return fail("Image not found");
    auto file = managed_path(project_path, asset->path);
    if (!file) return fail(file.error());
    // The photo lives only for this slot: one decoded photo at a time.
    auto photo = decode(*file);
    if (!photo) return fail(photo.error());
    if (photo->width != asset->width || photo->height != asset->height) {
      return fail("Image dimensions have changed: " + asset->path);
    }
    if (!rect.picture_empty()) {
      const auto ih = static_cast<std::uint64_t>(rect.bottom - rect.top);
      auto painted = paint_picture(canvas, rect, slot, *photo, border, pool, [&](std::int64_t rows) {
        return rendering(progress, i * 1000 + static_cast<std::uint64_t>(rows) * 1000 / ih, total);
      });
      if (!painted) return painted;
    }
    if (auto r = rendering(progress, slot_done, total); !r) return r;
    if (rows_final) rows_final(final_rows[i + 1]);
  }
  return {};
}

}  // namespace qb
