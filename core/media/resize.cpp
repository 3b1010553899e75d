#include "media/resize.h"

#include <algorithm>
#include <limits>
#include <cmath>
#include <cstring>
#include <vector>

namespace qb {

namespace {

// The source pixels one output coordinate covers and their shares.
struct Taps {
  std::vector<std::uint32_t> first;  // per output coordinate
  std::vector<std::uint32_t> count;
  std::vector<float> weights;        // `count` per output coordinate, in order
  std::vector<std::size_t> offset;   // into weights
};

// Going from 3 pixels to 2, each output covers 1.5 source pixels: output 0 takes pixels 0 and 1
// with weights 2/3 and 1/3, output 1 takes pixels 1 and 2 with 1/3 and 2/3. When enlarging from 2
// to 4, each output lies inside one source pixel and copies it.
Taps taps_for(std::uint32_t src, std::uint32_t dst) {
  Taps t;
  t.first.resize(dst);
  t.count.resize(dst);
  t.offset.resize(dst);
  const double scale = static_cast<double>(src) / dst;
  for (std::uint32_t o = 0; o < dst; ++o) {
    // The cap keeps a rounding error in the product from reaching past the last source pixel.
    const double lo = o * scale, hi = std::min<double>((o + 1) * scale, src);
    const auto first = static_cast<std::uint32_t>(std::floor(lo));
    const auto last = std::min(static_cast<std::uint32_t>(std::ceil(hi)), src);
    t.first[o] = first;
    t.offset[o] = t.weights.size();
    double total = 0;
    std::uint32_t n = 0;
    for (std::uint32_t s = first; s < std::max(last, first + 1); ++s) {
      const double share = std::min<double>(hi, s + 1) - std::max<double>(lo, s);
      if (share <= 0) continue;
      // Rounding can leave the leading pixel without a share; first then moves on so that it still
      // matches the first weight stored.
      if (n == 0) t.first[o] = s;
      t.weights.push_back(static_cast<float>(share));
      total += share;
      ++n;
    }
    // Makes the weights add up to 1, so an area of even colour keeps its value.
    for (std::uint32_t k = 0; k < n; ++k) t.weights[t.offset[o] + k] /= static_cast<float>(total);
    t.count[o] = n;
  }
  return t;
}

// Copies the bytes out because the pixel buffer is a byte array, which may not be read through a
// pointer to a wider type.
template <class T>
T sample_at(const std::uint8_t* base, std::size_t index) {
  T v;
  std::memcpy(&v, base + index * sizeof(T), sizeof(T));
  return v;
}

// One source row narrowed to the output width. Each channel's sum runs over
// the taps in order, so the result is the same however the loops nest.
template <class T>
void narrow_row(const std::uint8_t* row, const Taps& across, std::size_t ch, std::uint32_t width, float* out) {
  float sums[4];
  for (std::uint32_t x = 0; x < width; ++x, out += ch) {
    const float* w = across.weights.data() + across.offset[x];
    const std::uint32_t n = across.count[x];
    const std::uint8_t* from = row + std::size_t{across.first[x]} * ch * sizeof(T);
    for (std::size_t c = 0; c < ch; ++c) sums[c] = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
      const float share = w[k];
      for (std::size_t c = 0; c < ch; ++c)
        sums[c] += share * static_cast<float>(sample_at<T>(from, std::size_t{k} * ch + c));
    }
    for (std::size_t c = 0; c < ch; ++c) out[c] = sums[c];
  }
}

template <class T>
Image resize_as(const Image& src, std::uint32_t width, std::uint32_t height) {
  const std::size_t ch = src.channels();
  const Taps across = taps_for(src.width, width);
  const Taps down = taps_for(src.height, height);

  // Across first: every source row narrows to the output width. Only the
  // rows the current output row covers are kept, in a ring; a row is
  // narrowed once however many output rows it takes part in.
  const std::size_t row_floats = std::size_t{width} * ch;
  const std::uint32_t ring = std::max<std::uint32_t>(1, *std::max_element(down.count.begin(), down.count.end()));
  std::vector<float> narrow(row_floats * ring);
  std::vector<std::uint32_t> held(ring, std::numeric_limits<std::uint32_t>::max());  // the source row in each place of the ring

  Image dst;
  dst.width = width;
  dst.height = height;
  dst.color = src.color;
  dst.bit_depth = src.bit_depth;
  dst.pixels.resize(dst.row_bytes() * height);
  constexpr float kMax = sizeof(T) == 1 ? 255.0f : 65535.0f;
  std::vector<float> line(row_floats);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(line.begin(), line.end(), 0.0f);
    const float* w = down.weights.data() + down.offset[y];
    for (std::uint32_t k = 0; k < down.count[y]; ++k) {
      const std::uint32_t r = down.first[y] + k;
      float* in = narrow.data() + std::size_t{r % ring} * row_floats;
      if (held[r % ring] != r) {
        narrow_row<T>(src.pixels.data() + std::size_t{r} * src.row_bytes(), across, ch, width, in);
        held[r % ring] = r;
      }
      for (std::size_t i = 0; i < line.size(); ++i) line[i] += w[k] * in[i];
    }
    std::uint8_t* out = dst.pixels.data() + std::size_t{y} * dst.row_bytes();
    for (std::size_t i = 0; i < line.size(); ++i) {
      // Rounds half away from zero, as lround does: in double the half is
      // added exactly, and the value is never negative.
      const T v = static_cast<T>(static_cast<std::uint32_t>(static_cast<double>(std::clamp(line[i], 0.0f, kMax)) + 0.5));
      std::memcpy(out + i * sizeof(T), &v, sizeof(T));
    }
  }
  return dst;
}

}  // namespace

// Uses the smaller of the two ratios for both sides: 4000 x 3000 in a box of 512 gives 0.128 and
// so 512 x 384. A side never falls below 1, however narrow the photo.
Size fit_within(std::uint32_t w, std::uint32_t h, std::uint32_t box) {
  const double factor = std::min(static_cast<double>(box) / w, static_cast<double>(box) / h);
  const auto side = [&](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(v * factor)));
  };
  return {side(w), side(h)};
}

Image resize_box(const Image& source, std::uint32_t width, std::uint32_t height) {
  return source.bit_depth == 16 ? resize_as<std::uint16_t>(source, width, height)
                                : resize_as<std::uint8_t>(source, width, height);
}

}  // namespace qb
