#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace qb {

// The picture sizes (width, height) that the HEVC parameter sets and AV1
// sequence headers of a HEIF file's coded items declare. The codecs behind
// libheif allocate for these, whatever size the file's boxes give, so both
// must fit the decoder's bound. What cannot be read is left out.
std::vector<std::pair<std::uint64_t, std::uint64_t>> heif_coded_sizes(std::span<const std::uint8_t> file);

}  // namespace qb
