#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/result.h"
#include "export/pool.h"

namespace qb {

// One piece of a zlib stream that is compressed in independent blocks: each
// block is deflated on its own with the previous 32 KiB of data as its preset
// dictionary and ends on a byte boundary (sync flush), so the pieces written
// one after another, between the zlib header and the combined Adler-32, form
// one valid stream.
struct DeflatedBlock {
  std::vector<std::uint8_t> bytes;
  std::uint32_t adler = 1;  // Adler-32 of this block's uncompressed data alone
  std::size_t length = 0;   // its uncompressed length
};

// Produces block i's uncompressed data. `dictionary` receives up to 32 KiB of
// the data that precedes the block in the stream (empty for the first).
using BlockSource = std::function<Result<void>(std::size_t i, std::vector<std::uint8_t>& dictionary,
                                               std::vector<std::uint8_t>& data)>;

// Called in block order on the calling thread with each finished block.
using BlockWriter = std::function<Result<void>(std::size_t i, DeflatedBlock& block)>;

inline constexpr std::size_t kDeflateWindow = 32768;

// Compresses `count` blocks at `level` over the pool, keeping at most two
// blocks per worker in memory. The last block finishes the deflate data.
Result<void> deflate_blocks(std::size_t count, int level, WorkerPool& pool, const BlockSource& source,
                            const BlockWriter& writer);

// The two header bytes of a zlib stream at `level` with a 32 KiB window.
std::array<std::uint8_t, 2> zlib_header(int level);

}  // namespace qb
