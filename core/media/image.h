#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qb {

enum class ColorType : std::uint8_t { grey, grey_alpha, rgb, rgba };

inline constexpr std::size_t channel_count(ColorType c) {
  switch (c) {
    case ColorType::grey: return 1;
    case ColorType::grey_alpha: return 2;
    case ColorType::rgb: return 3;
    case ColorType::rgba: return 4;
  }
  return 0;
}

// An upright decoded image. Rows are tightly packed, top to bottom; with
// bit_depth 16 each sample is a std::uint16_t in host byte order.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType color = ColorType::rgb;
  std::uint8_t bit_depth = 8;  // 8 or 16
  std::vector<std::uint8_t> pixels;

  std::size_t channels() const { return channel_count(color); }
  std::size_t bytes_per_pixel() const { return channels() * (bit_depth / 8); }
  std::size_t row_bytes() const { return bytes_per_pixel() * width; }
};

}  // namespace qb
