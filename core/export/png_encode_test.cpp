/*
 * Checks the PNG encoder against zlib and libpng. Test canvases are encoded into memory or a
 * failing sink; chunks_of takes the file apart and verifies the CRCs, and inflate_all unpacks the
 * joined IDAT data into filtered rows. Those rows are compared with the ones libpng's own encoder
 * produces for the same canvas, and libpng also decodes the finished file. Further tests cover
 * thread counts, density rounding, a one-pixel image and the error text at both ends of the
 * stream.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <string>
#include <random>
#include <vector>

#include "export/canvas.h"
#include "export/png_encode.h"
#include "common/pool.h"

namespace qb {
namespace {

// A canvas with smooth areas, hard edges and noise, so that every filter type wins somewhere.
Canvas test_canvas(std::uint32_t w, std::uint32_t h) {
  Canvas c = *allocate_canvas(w, h);
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = c.row(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = row + x * 3;
      // Bands of ten rows repeat every 40: gradients, a vertical edge at half the width, noise,
      // and mixed patterns. A canvas needs more than 30 rows to contain all four.
      if (y % 40 < 10) {
        p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = std::uint8_t(x + y);
      } else if (y % 40 < 20) {
        p[0] = p[1] = p[2] = x < w / 2 ? 30 : 220;
      } else if (y % 40 < 30) {
        p[0] = std::uint8_t(rng()), p[1] = std::uint8_t(rng()), p[2] = std::uint8_t(rng());
      } else {
        p[0] = std::uint8_t(x * y / 7), p[1] = std::uint8_t((x ^ y) * 3), p[2] = std::uint8_t(y * 2);
      }
    }
  }
  return c;
}

// `block` is the uncompressed block size in bytes; the encoder turns it into whole rows, at least
// one.
std::vector<std::uint8_t> encode(const Canvas& c, std::uint16_t dpi, unsigned threads, std::size_t block) {
  std::vector<std::uint8_t> out;
  WorkerPool pool(threads);
  auto r = encode_png(
      c, dpi,
      [&](std::span<const std::uint8_t> b) -> Result<void> {
        out.insert(out.end(), b.begin(), b.end());
        return {};
      },
      pool, PngOptions{block});
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return out;
}

struct Chunks {
  std::vector<std::string> types;
  std::vector<std::uint8_t> idat;  // all IDAT data joined
  std::vector<std::uint8_t> phys;
  std::map<std::string, std::vector<std::uint8_t>> colour;  // sRGB, gAMA, cHRM
};

// Walks the chunk list, checking every CRC.
Chunks chunks_of(const std::vector<std::uint8_t>& png) {
  Chunks out;
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  std::size_t pos = 8;
  // A chunk takes 12 bytes besides its data: length, type and CRC, four each. The check after the
  // loop catches stray bytes at the end.
  while (pos + 12 <= png.size()) {
    const std::uint32_t len = png_get_uint_32(png.data() + pos);
    const std::string type(reinterpret_cast<const char*>(png.data() + pos + 4), 4);
    const std::uint8_t* data = png.data() + pos + 8;
    EXPECT_EQ(crc32(crc32(0, png.data() + pos + 4, 4), data, len), png_get_uint_32(data + len)) << type;
    out.types.push_back(type);
    if (type == "IDAT") out.idat.insert(out.idat.end(), data, data + len);
    if (type == "pHYs") out.phys.assign(data, data + len);
    if (type == "sRGB" || type == "gAMA" || type == "cHRM") out.colour[type].assign(data, data + len);
    pos += 12 + len;
  }
  EXPECT_EQ(pos, png.size());
  return out;
}

// Inflates one zlib stream that must use every byte and end exactly.
std::vector<std::uint8_t> inflate_all(const std::vector<std::uint8_t>& z, std::size_t expected) {
  // One spare byte lets a stream that is one byte too long show up in the returned size instead of
  // being cut to fit.
  std::vector<std::uint8_t> out(expected + 1);
  z_stream s{};
  EXPECT_EQ(inflateInit(&s), Z_OK);
  s.next_in = const_cast<Bytef*>(z.data());
  s.avail_in = static_cast<uInt>(z.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  // Z_STREAM_END also means that zlib found the Adler-32 correct, which tests the sum combined
  // from the separate blocks.
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(s.avail_in, 0u);
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

// libpng's own encoder with all five filters: its filtered rows are the reference.
std::vector<std::uint8_t> libpng_filtered(const Canvas& c) {
  std::vector<std::uint8_t> file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &file,
      [](png_structp p, png_bytep d, png_size_t n) {
        auto* f = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        f->insert(f->end(), d, d + n);
      },
      nullptr);
  // With all filters allowed, libpng chooses by the smallest sum of absolute differences, the same
  // rule filter_row follows, so the rows can be compared byte for byte.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, c.width, c.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < c.height; ++y) png_write_row(png, c.row(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return inflate_all(chunks_of(file).idat, (c.row_bytes() + 1) * c.height);
}

TEST(PngEncode, ParallelBlocksFormOneStreamWithTheReferenceFilters) {
  const Canvas c = test_canvas(157, 203);
  // Blocks of a few rows each, smaller than the 32 KiB dictionary they carry.
  const auto png = encode(c, 300, 4, 2000);
  const Chunks chunks = chunks_of(png);
  // The header, the colour chunks that say sRGB, the density, then nothing
  // but image data.
  const std::vector<std::string> head = {"IHDR", "sRGB", "gAMA", "cHRM", "pHYs"};
  // A line is 157 * 3 + 1 = 472 bytes, so 2000-byte blocks hold 4 rows and 203 rows make 51 IDAT
  // chunks. The limit of 20 just ensures that the image really was split.
  ASSERT_GT(chunks.types.size(), 20u);
  EXPECT_EQ(std::vector<std::string>(chunks.types.begin(), chunks.types.begin() + 5), head);
  for (std::size_t i = 5; i + 1 < chunks.types.size(); ++i) EXPECT_EQ(chunks.types[i], "IDAT") << i;
  EXPECT_EQ(chunks.types.back(), "IEND");
  EXPECT_EQ(chunks.colour.at("sRGB"), std::vector<std::uint8_t>{0});
  EXPECT_EQ(png_get_uint_32(chunks.colour.at("gAMA").data()), 45455u);
  const std::uint32_t chrm[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
  ASSERT_EQ(chunks.colour.at("cHRM").size(), 32u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(png_get_uint_32(chunks.colour.at("cHRM").data() + i * 4), chrm[i]) << i;
  ASSERT_GE(chunks.idat.size(), 2u);
  EXPECT_EQ(chunks.idat[0], 0x78);
  EXPECT_EQ(chunks.idat[1], 0x9c);  // level 6

  const auto filtered = inflate_all(chunks.idat, (c.row_bytes() + 1) * c.height);
  // Equality here also covers the rows at block starts, whose prior row belongs to another block.
  EXPECT_EQ(filtered, libpng_filtered(c));
  std::set<int> types;
  // Each filtered line starts with its filter type, 0 to 4.
  for (std::uint32_t y = 0; y < c.height; ++y) types.insert(filtered[y * (c.row_bytes() + 1)]);
  EXPECT_EQ(types.size(), 5u) << "the test image should make every filter win somewhere";

  // And libpng reads the pixels back exactly.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  // A single memcmp works because the canvas rows lie back to back without padding.
  EXPECT_EQ(0, std::memcmp(pixels.data(), c.data.get(), pixels.size()));
}

TEST(PngEncode, OutputDoesNotDependOnThreadsAndCarriesTheDensity) {
  const Canvas c = test_canvas(64, 300);
  // Lines of 193 bytes give 21 rows per block, so 15 blocks are shared between one thread or five.
  EXPECT_EQ(encode(c, 72, 1, 4096), encode(c, 72, 5, 4096));
  // These cases round both ways: 72 DPI is 2834.6 and goes up to 2835, 1 DPI is 39.4 and goes down
  // to 39.
  for (auto [dpi, per_metre] : {std::pair{300, 11811u}, {72, 2835u}, {1, 39u}, {600, 23622u}}) {
    const Chunks chunks = chunks_of(encode(c, static_cast<std::uint16_t>(dpi), 2, 1 << 18));
    ASSERT_EQ(chunks.phys.size(), 9u);
    EXPECT_EQ(png_get_uint_32(chunks.phys.data()), per_metre) << dpi;
    EXPECT_EQ(png_get_uint_32(chunks.phys.data() + 4), per_metre) << dpi;
    EXPECT_EQ(chunks.phys[8], 1);
  }
  // One row, one pixel: a single block that starts and finishes the stream.
  const Canvas dot = test_canvas(1, 1);
  // The block size of 1 is below the 4-byte line, so this also exercises the minimum of one row
  // per block.
  EXPECT_EQ(inflate_all(chunks_of(encode(dot, 72, 3, 1)).idat, 4).size(), 4u);
}

TEST(PngEncode, SinkFailuresAreNamedByStage) {
  // Noise does not compress, so the file passes the write buffer several times.
  Canvas c = *allocate_canvas(800, 700);
  std::mt19937 rng(3);
  for (std::size_t i = 0; i < c.row_bytes() * c.height; ++i) c.data[i] = std::uint8_t(rng());
  WorkerPool pool(2);
  int calls = 0, fail_at = -1;
  const ByteSink sink = [&](std::span<const std::uint8_t>) -> Result<void> {
    // `calls` counts from 0, so fail_at is the index of the sink call to fail, and -1 fails none.
    if (calls++ == fail_at) return fail("disk full");
    return {};
  };
  ASSERT_TRUE(encode_png(c, 72, sink, pool));
  const int total = calls;
  // The first and the last call must differ, or both stages would be tested by the same write.
  ASSERT_GT(total, 1);
  calls = 0, fail_at = 0;
  EXPECT_EQ(encode_png(c, 72, sink, pool).error(), "Cannot write PNG: disk full");
  // The last sink call carries the end of the file, so its failure must be reported as finishing.
  calls = 0, fail_at = total - 1;
  EXPECT_EQ(encode_png(c, 72, sink, pool).error(), "Cannot finish PNG: disk full");
}

}  // namespace
}  // namespace qb
