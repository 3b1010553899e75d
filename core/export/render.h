#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/result.h"
#include "document/project.h"
#include "export/canvas.h"
#include "export/export.h"
#include "common/pool.h"

namespace qb {

// Sets every pixel of the canvas to `color`.
void fill_canvas(Canvas& canvas, Rgb color, WorkerPool& pool);

// Paints `layout` onto a canvas already filled with the border colour, slot
// after slot in stacking order, decoding one photo at a time and releasing
// it before the next slot. With `stream_photos`, unrotated baseline JPEGs in
// slots that overlap no other are instead decoded side by side, a few rows
// each, with the same pixels, messages and failures. Sends the rendering
// progress (not "encoding").
// `rows_final` hears, before the first slot and after each, how many rows
// from the top no later slot will touch. Failures are the messages of the
// photo lookup, media path, decoder, size check and progress channel.
Result<void> render_layout(Canvas& canvas, const Layout& layout, const Project& project,
                           std::string_view project_path, std::uint16_t dpi, Rgb border,
                           WorkerPool& pool, const ExportProgressSink& progress,
                           const std::function<void(std::uint32_t rows)>& rows_final = {},
                           bool stream_photos = true);

// Sends one progress message, naming a channel failure as the export's.
Result<void> report_progress(const ExportProgressSink& progress, const ExportProgress& message);

}  // namespace qb
