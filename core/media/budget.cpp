#include <string>

#include "media/codec.h"

namespace qb {

std::optional<DecodeError> check_pixel_budget(std::uint64_t width, std::uint64_t height,
                                              std::uint64_t bytes_per_pixel) {
  // Dimensions are at most 32 bits each, so the product cannot overflow 128
  // bits; check in steps to stay within 64.
  const std::uint64_t limit = kDecoderMemoryLimit;
  bool fits = width != 0 && height != 0 && width <= limit && height <= limit / width &&
              bytes_per_pixel <= limit / (width * height);
  if (fits) return std::nullopt;
  if (width == 0 || height == 0) return DecodeError{DecodeStage::header, "image has no pixels"};
  return DecodeError{DecodeStage::pixels,
                     "an image of " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels needs more than " QB_DECODER_LIMIT_TEXT};
}

}  // namespace qb
