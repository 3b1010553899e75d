#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/result.h"

namespace qb {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// The export's picture: 8-bit RGB, rows top to bottom, no padding.
struct Canvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::unique_ptr<std::uint8_t[]> data;

  std::size_t row_bytes() const { return std::size_t{width} * 3; }
  std::uint8_t* row(std::uint32_t y) { return data.get() + y * row_bytes(); }
  const std::uint8_t* row(std::uint32_t y) const { return data.get() + y * row_bytes(); }
};

// Obtains the pixel memory in one piece without touching it, so that the
// operating system commits pages only as they are painted. Fails with
// "Not enough memory for export" instead of ending the program.
Result<Canvas> allocate_canvas(std::uint32_t width, std::uint32_t height);

}  // namespace qb
