/*
 * Streams a canvas out as a PNG whose IDAT chunks together hold one zlib stream. png_units cuts
 * the canvas into runs of rows that can be filtered and deflated independently, and encode_png
 * feeds those units, or the ones a Precoder holds, through encode_units to a writer that wraps
 * each block in its own chunk. The writer keeps a running Adler-32 across blocks, so it depends on
 * getting them in index order. Output passes through a BufferedSink, which has to be flushed
 * before success is reported.
 */
#include "export/png_encode.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <span>
#include <string>

#include "export/parallel_deflate.h"
#include "export/png_filter.h"

namespace qb {

namespace {

constexpr int kLevel = 6;
constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Most significant byte first, as PNG stores integers: 300 becomes 00 00 01 2c.
void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// One chunk whose data is the concatenation of `parts`.
Result<void> write_chunk(BufferedSink& out, const char (&type)[5],
                         std::initializer_list<std::span<const std::uint8_t>> parts) {
  // The stored length counts the data alone, while the CRC below covers the type as well.
  std::size_t length = 0;
  for (auto p : parts) length += p.size();
  std::uint8_t head[8];
  put32(head, static_cast<std::uint32_t>(length));
  std::copy(type, type + 4, head + 4);
  uLong crc = crc32(0, head + 4, 4);
  for (auto p : parts) crc = crc32_z(crc, p.data(), p.size());
  std::uint8_t tail[4];
  put32(tail, static_cast<std::uint32_t>(crc));
  if (auto r = out.write(head); !r) return r;
  for (auto p : parts) {
    if (auto r = out.write(p); !r) return r;
  }
  return out.write(tail);
}

Result<void> write_header(BufferedSink& out, const Canvas& canvas, std::uint16_t dpi) {
  if (auto r = out.write(kSignature); !r) return r;
  std::uint8_t ihdr[13] = {};
  put32(ihdr, canvas.width);
  put32(ihdr + 4, canvas.height);
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 2;  // colour type RGB; compression, filter and interlace methods stay 0
  if (auto r = write_chunk(out, "IHDR", {ihdr}); !r) return r;
  // The pixels are sRGB, and say so; gAMA and cHRM carry the same for
  // readers that know no sRGB chunk.
  const std::uint8_t intent[1] = {0};  // perceptual
  if (auto r = write_chunk(out, "sRGB", {intent}); !r) return r;
  std::uint8_t gama[4];
  put32(gama, 45455);
  if (auto r = write_chunk(out, "gAMA", {gama}); !r) return r;
  std::uint8_t chrm[32];
  // White point, red, green and blue as x, y pairs times 100000, so 31270 is 0.3127.
  const std::uint32_t points[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
  for (int i = 0; i < 8; ++i) put32(chrm + i * 4, points[i]);
  if (auto r = write_chunk(out, "cHRM", {chrm}); !r) return r;
  std::uint8_t phys[9] = {};
  const auto per_metre = static_cast<std::uint32_t>(std::round(dpi / 0.0254));
  put32(phys, per_metre);
  put32(phys + 4, per_metre);
  phys[8] = 1;  // unit: metre
  return write_chunk(out, "pHYs", {phys});
}

}  // namespace

UnitSource png_units(const Canvas& canvas, const PngOptions& options) {
  const std::size_t line = canvas.row_bytes() + 1;
  // With lines of 3001 bytes, 256 KiB gives 87 rows. A line longer than block_bytes would give 0,
  // hence the floor of one row.
  const std::size_t rows_per_block = std::max<std::size_t>(1, options.block_bytes / line);
  // Rounded up, so that these rows cover the whole deflate window.
  const std::size_t dictionary_rows = (kDeflateWindow + line - 1) / line;
  UnitSource source;
  source.count = (canvas.height + rows_per_block - 1) / rows_per_block;
  auto end_of = [&canvas, rows_per_block](std::size_t i) {
    return static_cast<std::uint32_t>(std::min<std::size_t>((i + 1) * rows_per_block, canvas.height));
  };
  source.end_row = end_of;
  // The last block may have fewer rows, so for that one this is an upper bound.
  source.raw_bytes = [rows_per_block, line](std::size_t) { return rows_per_block * line; };
  // Each block filters the rows before it again to rebuild its dictionary:
  // filtering is deterministic and cheap, and blocks need not wait for one another.
  source.compress = [&canvas, rows_per_block, dictionary_rows, line, end_of,
                     count = source.count](std::size_t i) -> Result<EncodedUnit> {
    auto filter_rows = [&](std::size_t begin, std::size_t end, std::uint8_t* dst) {
      for (std::size_t y = begin; y < end; ++y, dst += line) {
        const auto yy = static_cast<std::uint32_t>(y);
        // The prior row is read raw from the canvas, so a block's first row filters the same as it
        // would in a serial pass.
        filter_row(canvas.row(yy), y ? canvas.row(yy - 1) : nullptr, line - 1, dst);
      }
    };
    const std::size_t begin = i * rows_per_block, end = end_of(i);
    const std::size_t before = std::min(begin, dictionary_rows);
    std::vector<std::uint8_t> filtered((end - begin + before) * line);
    filter_rows(begin - before, end, filtered.data());
    const std::span<const std::uint8_t> all(filtered);
    const std::size_t data_at = before * line;
    // Whole rows may overshoot the window, so just the bytes nearest the data are kept; the first
    // block has an empty dictionary.
    const std::size_t dictionary = std::min(data_at, kDeflateWindow);
    return deflate_block(kLevel, i + 1 == count, all.subspan(data_at - dictionary, dictionary),
                         all.subspan(data_at));
  };
  return source;
}

Result<void> encode_png(const Canvas& canvas, std::uint16_t dpi, const ByteSink& sink, WorkerPool& pool,
                        const PngOptions& options, Precoder* ahead) {
  BufferedSink out(sink);
  if (auto r = write_header(out, canvas, dpi); !r) return fail("Cannot write PNG: " + r.error());

  const UnitSource own = ahead ? UnitSource{} : png_units(canvas, options);
  const UnitSource& source = ahead ? ahead->source() : own;
  const auto header = zlib_header(kLevel);
  uLong adler = 1;
  auto writer = [&](std::size_t i, EncodedUnit& block) -> Result<void> {
    // Combining needs the block's uncompressed length, and the sum is complete only once the last
    // block is in.
    adler = adler32_combine(adler, block.adler, static_cast<z_off_t>(block.length));
    const bool first = i == 0, last = i + 1 == source.count;
    std::uint8_t trailer[4];
    put32(trailer, static_cast<std::uint32_t>(adler));
    // The zlib header leads the first chunk and the Adler-32 ends the last; a lone block carries
    // both. Unused parts are empty spans with a valid pointer, since zlib's CRC functions restart
    // the checksum on a null one.
    auto r = write_chunk(out, "IDAT",
                         {std::span<const std::uint8_t>(header.data(), first ? header.size() : 0),
                          std::span<const std::uint8_t>(block.bytes),
                          std::span<const std::uint8_t>(trailer, last ? 4 : 0)});
    if (!r) return fail((last ? "Cannot finish PNG: " : "Cannot write PNG: ") + r.error());
    return {};
  };
  if (auto r = encode_units(source, pool, ahead, writer, "Cannot write PNG: "); !r) return r;
  if (auto r = write_chunk(out, "IEND", {}); !r) return fail("Cannot finish PNG: " + r.error());
  // Bytes may still sit in the buffer, so a sink failure can first show up here.
  if (auto r = out.flush(); !r) return fail("Cannot finish PNG: " + r.error());
  return {};
}

}  // namespace qb
