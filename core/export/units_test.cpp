/*
 * Encodes one canvas to PNG and JPEG in memory, with and without a Precoder, and compares the
 * bytes. The reference is made again for each pool size, so outputs are compared within one thread
 * count. For each budget, new Precoders are advanced through the rows before being handed to the
 * encoders.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "export/canvas.h"
#include "export/jpeg_encode.h"
#include "export/png_encode.h"
#include "common/pool.h"
#include "export/units.h"

namespace qb {
namespace {

// The fixed seed repeats the same picture on each run. Of every 97 bytes, 60 follow a slow ramp
// and 37 are random: byte 602 is 2, byte 60 is random.
Canvas noisy_canvas(std::uint32_t w, std::uint32_t h) {
  Canvas c = *allocate_canvas(w, h);
  std::mt19937 rng(11);
  for (std::size_t i = 0; i < c.row_bytes() * h; ++i) c.data[i] = std::uint8_t(i % 97 < 60 ? i / 301 : rng());
  return c;
}

using Encoder = std::vector<std::uint8_t> (*)(const Canvas&, WorkerPool&, Precoder*);

std::vector<std::uint8_t> png(const Canvas& c, WorkerPool& pool, Precoder* ahead) {
  std::vector<std::uint8_t> out;
  auto r = encode_png(
      c, 96, [&](std::span<const std::uint8_t> b) -> Result<void> { return out.insert(out.end(), b.begin(), b.end()), Result<void>{}; },
      pool, PngOptions{3000}, ahead);
  // Not ASSERT, which needs a function returning void; the bytes gathered before a failure are
  // still returned.
  EXPECT_TRUE(r);
  return out;
}

std::vector<std::uint8_t> jpeg(const Canvas& c, WorkerPool& pool, Precoder* ahead) {
  std::vector<std::uint8_t> out;
  auto r = encode_jpeg(
      c, 96, [&](std::span<const std::uint8_t> b) -> Result<void> { return out.insert(out.end(), b.begin(), b.end()), Result<void>{}; },
      pool, JpegOptions{3000}, ahead);
  EXPECT_TRUE(r);
  return out;
}

// Units compressed ahead, in steps and within a budget, give the same bytes
// as compressing everything at the end.
TEST(Precoder, CompressingAheadGivesTheSameFile) {
  const Canvas c = noisy_canvas(97, 211);
  for (unsigned threads : {1u, 4u}) {
    WorkerPool pool(threads);
    const auto plain_png = png(c, pool, nullptr), plain_jpeg = jpeg(c, pool, nullptr);
    for (std::size_t budget : {std::size_t{0}, std::size_t{20000}, std::size_t{1} << 30}) {
      Precoder png_ahead(png_units(c, PngOptions{3000}), pool, budget);
      Precoder jpeg_ahead(jpeg_units(c, 96, JpegOptions{3000}), pool, budget);
      // Starts with no rows, steps by a single row from 50 to 51 and ends at the full height.
      for (std::uint32_t rows : {0u, 7u, 50u, 51u, 140u, 211u}) {
        png_ahead.advance(rows);
        jpeg_ahead.advance(rows);
      }
      EXPECT_EQ(png(c, pool, &png_ahead), plain_png) << threads << " threads, budget " << budget;
      EXPECT_EQ(jpeg(c, pool, &jpeg_ahead), plain_jpeg) << threads << " threads, budget " << budget;
    }
  }
}

}  // namespace
}  // namespace qb
