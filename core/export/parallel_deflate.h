#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/result.h"
#include "export/units.h"

namespace qb {

inline constexpr std::size_t kDeflateWindow = 32768;

// Deflates one block of a zlib stream that is compressed in independent
// pieces: raw deflate data primed with `dictionary` (up to the 32 KiB that
// precede the block in the stream) and ended on a byte boundary by a sync
// flush, or finishing the deflate data when `last`. Written one after another
// between the zlib header and the combined Adler-32, the blocks form one
// valid stream. Fails with zlib's message.
Result<EncodedUnit> deflate_block(int level, bool last, std::span<const std::uint8_t> dictionary,
                                  std::span<const std::uint8_t> data);

// The two header bytes of a zlib stream at `level` with a 32 KiB window.
std::array<std::uint8_t, 2> zlib_header(int level);

}  // namespace qb
