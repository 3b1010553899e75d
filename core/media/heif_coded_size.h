#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qb {

struct CodedSize {
  std::uint64_t width = 0, height = 0;
  // The codec allocates its pictures in whole blocks of this many pixels a
  // side: dav1d rounds both sides up to 128, libde265 to its largest coding
  // block, 64. A picture one pixel high still costs a block's height.
  std::uint64_t block = 1;
};

// The picture sizes that the HEVC parameter sets and AV1 sequence headers of
// a HEIF file's coded items declare. The codecs behind libheif allocate for
// these, whatever size the file's boxes give, so both must fit the decoder's
// bound. What cannot be read is left out.
std::vector<CodedSize> heif_coded_sizes(std::span<const std::uint8_t> file);

}  // namespace qb
