#pragma once

#include <filesystem>

#include "common/result.h"
#include "media/image.h"

namespace qb {

// Opens a photo, recognises its format by content (falling back to the
// extension), decodes it within the decoder memory bound and applies its
// EXIF orientation.
Result<Image> decode(const std::filesystem::path& path);

}  // namespace qb
