#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/result.h"
#include "media/image.h"

namespace qb {

// Opens a photo, recognises its format by content (falling back to the
// extension), decodes it within the decoder memory bound and applies its
// EXIF orientation.
Result<Image> decode(const std::filesystem::path& path);

// A photo decoded for display. `image` is upright and may be smaller than the
// photo; `width` and `height` are the photo's full size after orientation.
struct ReducedImage {
  Image image;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A photo's size after its EXIF orientation.
struct PhotoSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Like decode, with the same messages, but answers only the size after the
// orientation: every pixel is decoded, within the decoder bound, and dropped
// without being turned, so nothing beyond that bound is ever held.
Result<PhotoSize> decode_size(const std::filesystem::path& path);

// Like decode, with the same messages, but a decoder that can decode at a
// reduced scale (JPEG) stops at the smallest scale whose longer side is still
// at least `min_long_side` pixels. Other formats decode at full size.
Result<ReducedImage> decode_reduced(const std::filesystem::path& path, std::uint32_t min_long_side);

// The same for a file already open, read from its start; `path` is what the
// messages show and what the format falls back to when the content says
// nothing. The descriptor stays open.
Result<Image> decode(int fd, const std::filesystem::path& path);

// Like decode(fd, path), except that an opaque RGB photo whose ICC profile
// changes its colours keeps the file's own numbers and hands the profile
// over in `icc` (left empty otherwise): the export converts what it samples
// from such a photo, far fewer pixels than the photo's own.
Result<Image> decode(int fd, const std::filesystem::path& path, std::vector<std::uint8_t>& icc);
Result<ReducedImage> decode_reduced(int fd, const std::filesystem::path& path, std::uint32_t min_long_side);

}  // namespace qb
