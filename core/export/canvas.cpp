#include "export/canvas.h"

#include <new>

namespace qb {

Result<Canvas> allocate_canvas(std::uint32_t width, std::uint32_t height) {
  Canvas canvas{width, height, nullptr};
  // Default-initialised bytes are left untouched; the renderer fills every one.
  canvas.data.reset(new (std::nothrow) std::uint8_t[canvas.row_bytes() * height]);
  if (!canvas.data) return fail("Not enough memory for export");
  return canvas;
}

}  // namespace qb
