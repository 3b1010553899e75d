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

void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// One chunk whose data is the concatenation of `parts`.
Result<void> write_chunk(BufferedSink& out, const char (&type)[5],
                         std::initializer_list<std::span<const std::uint8_t>> parts) {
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
  std::uint8_t phys[9] = {};
  const auto per_metre = static_cast<std::uint32_t>(std::round(dpi / 0.0254));
  put32(phys, per_metre);
  put32(phys + 4, per_metre);
  phys[8] = 1;  // unit: metre
  return write_chunk(out, "pHYs", {phys});
}

}  // namespace

Result<void> encode_png(const Canvas& canvas, std::uint16_t dpi, const ByteSink& sink, WorkerPool& pool,
                        const PngOptions& options) {
  BufferedSink out(sink);
  if (auto r = write_header(out, canvas, dpi); !r) return fail("Cannot write PNG: " + r.error());

  const std::size_t raw = canvas.row_bytes();
  const std::size_t line = raw + 1;
  const std::size_t rows_per_block = std::max<std::size_t>(1, options.block_bytes / line);
  const std::size_t blocks = (canvas.height + rows_per_block - 1) / rows_per_block;
  const std::size_t dictionary_rows = (kDeflateWindow + line - 1) / line;

  auto filter_rows = [&](std::size_t begin, std::size_t end, std::uint8_t* dst) {
    for (std::size_t y = begin; y < end; ++y, dst += line) {
      const auto yy = static_cast<std::uint32_t>(y);
      filter_row(canvas.row(yy), y ? canvas.row(yy - 1) : nullptr, raw, dst);
    }
  };

  // Each block filters the rows before it again to rebuild its dictionary:
  // filtering is deterministic and cheap, and blocks need not wait for one another.
  auto source = [&](std::size_t i, std::vector<std::uint8_t>& dictionary,
                    std::vector<std::uint8_t>& data) -> Result<void> {
    const std::size_t begin = i * rows_per_block;
    const std::size_t end = std::min<std::size_t>(begin + rows_per_block, canvas.height);
    const std::size_t before = std::min(begin, dictionary_rows);
    dictionary.resize(before * line);
    filter_rows(begin - before, begin, dictionary.data());
    if (dictionary.size() > kDeflateWindow) {
      dictionary.erase(dictionary.begin(), dictionary.end() - static_cast<std::ptrdiff_t>(kDeflateWindow));
    }
    data.resize((end - begin) * line);
    filter_rows(begin, end, data.data());
    return {};
  };

  const auto header = zlib_header(kLevel);
  uLong adler = 1;
  bool writer_failed = false;
  auto writer = [&](std::size_t i, DeflatedBlock& block) -> Result<void> {
    adler = adler32_combine(adler, block.adler, static_cast<z_off_t>(block.length));
    const bool first = i == 0, last = i + 1 == blocks;
    std::uint8_t trailer[4];
    put32(trailer, static_cast<std::uint32_t>(adler));
    auto r = write_chunk(out, "IDAT",
                         {std::span<const std::uint8_t>(header.data(), first ? header.size() : 0),
                          std::span<const std::uint8_t>(block.bytes),
                          std::span<const std::uint8_t>(trailer, last ? 4 : 0)});
    if (!r) {
      writer_failed = true;
      return fail((last ? "Cannot finish PNG: " : "Cannot write PNG: ") + r.error());
    }
    return {};
  };

  if (auto r = deflate_blocks(blocks, kLevel, pool, source, writer); !r) {
    return fail(writer_failed ? r.error() : "Cannot write PNG: " + r.error());
  }
  if (auto r = write_chunk(out, "IEND", {}); !r) return fail("Cannot finish PNG: " + r.error());
  if (auto r = out.flush(); !r) return fail("Cannot finish PNG: " + r.error());
  return {};
}

}  // namespace qb
