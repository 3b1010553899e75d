/*
 * Compresses one block of a larger zlib stream on its own and makes the two bytes that open such a
 * stream. Each call sets up its own deflate state, so blocks share nothing and can be compressed
 * at the same time. The result carries the block's length and checksum, which a caller needs to
 * combine the checksums in stream order.
 */
#include "export/parallel_deflate.h"

#include <zlib.h>

#include <memory>
#include <string>

namespace qb {

namespace {

std::string zlib_failure(int code, const z_stream& z) {
  return z.msg ? std::string(z.msg) : std::string(zError(code));
}

}  // namespace

Result<EncodedUnit> deflate_block(int level, bool last, std::span<const std::uint8_t> dictionary,
                                  std::span<const std::uint8_t> data) {
  z_stream z{};
  // Raw deflate: the zlib header and trailer belong to the whole stream.
  int rc = deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return fail(zlib_failure(rc, z));
  // Made only after a successful init, so deflateEnd runs on each later return.
  std::unique_ptr<z_stream, decltype(&deflateEnd)> guard(&z, &deflateEnd);
  if (!dictionary.empty()) {
    rc = deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size()));
    if (rc != Z_OK) return fail(zlib_failure(rc, z));
  }
  EncodedUnit out;
  out.bytes.resize(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    // The position is taken from total_out on each pass, because a resize may move the buffer.
    z.next_out = out.bytes.data() + z.total_out;
    z.avail_out = static_cast<uInt>(out.bytes.size() - z.total_out);
    rc = deflate(&z, flush);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(zlib_failure(rc, z));
    // Space left over shows that the sync flush is complete; a full buffer may mean more output is
    // pending.
    if (!last && z.avail_in == 0 && z.avail_out != 0) break;
    if (z.avail_out == 0) out.bytes.resize(out.bytes.size() * 2);
  }
  out.bytes.resize(z.total_out);
  out.bytes.shrink_to_fit();  // results wait in memory until their turn to be written
  out.length = data.size();
  out.adler = static_cast<std::uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size())));
  return out;
}

std::array<std::uint8_t, 2> zlib_header(int level) {
  const unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (0x78u << 8) | (flevel << 6);
  // The header, read as a big-endian number, must be a multiple of 31. Level 6 gives 0x7880,
  // remainder 3, so 28 is added and the bytes are 0x78 0x9c. The outer remainder adds nothing when
  // it already divides.
  header += (31 - header % 31) % 31;
  return {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header & 0xff)};
}

}  // namespace qb
