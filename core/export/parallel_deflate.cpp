#include "export/parallel_deflate.h"

#include <zlib.h>

#include <memory>
#include <optional>
#include <string>

namespace qb {

namespace {

Result<void> zlib_failure(int code, const z_stream& z) {
  return fail(z.msg ? std::string(z.msg) : std::string(zError(code)));
}

Result<void> deflate_one(int level, bool last, const std::vector<std::uint8_t>& dictionary,
                         const std::vector<std::uint8_t>& data, DeflatedBlock& out) {
  z_stream z{};
  // Raw deflate: the zlib header and trailer belong to the whole stream.
  int rc = deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return zlib_failure(rc, z);
  std::unique_ptr<z_stream, decltype(&deflateEnd)> guard(&z, &deflateEnd);
  if (!dictionary.empty()) {
    rc = deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size()));
    if (rc != Z_OK) return zlib_failure(rc, z);
  }
  out.bytes.resize(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    z.next_out = out.bytes.data() + z.total_out;
    z.avail_out = static_cast<uInt>(out.bytes.size() - z.total_out);
    rc = deflate(&z, flush);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return zlib_failure(rc, z);
    if (!last && z.avail_in == 0 && z.avail_out != 0) break;
    if (z.avail_out == 0) out.bytes.resize(out.bytes.size() * 2);
  }
  out.bytes.resize(z.total_out);
  out.length = data.size();
  out.adler = static_cast<std::uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size())));
  return {};
}

}  // namespace

std::array<std::uint8_t, 2> zlib_header(int level) {
  const unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (0x78u << 8) | (flevel << 6);
  header += 31 - header % 31;
  return {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header & 0xff)};
}

Result<void> deflate_blocks(std::size_t count, int level, WorkerPool& pool, const BlockSource& source,
                            const BlockWriter& writer) {
  std::vector<std::optional<DeflatedBlock>> slots(count);
  const std::size_t window = std::max<std::size_t>(2, std::size_t{2} * pool.workers());
  return pool.ordered_for(
      count, window,
      [&](std::size_t i) -> Result<void> {
        std::vector<std::uint8_t> dictionary, data;
        if (auto r = source(i, dictionary, data); !r) return r;
        DeflatedBlock block;
        if (auto r = deflate_one(level, i + 1 == count, dictionary, data, block); !r) return r;
        slots[i] = std::move(block);
        return {};
      },
      [&](std::size_t i) -> Result<void> {
        auto r = writer(i, *slots[i]);
        slots[i].reset();
        return r;
      });
}

}  // namespace qb
