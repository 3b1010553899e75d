#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/result.h"

namespace qb {

enum class ImageFormat : std::uint8_t { png, jpeg, webp, tiff, heif, avif, gif, bmp, unknown };

// The format whose signature starts `head`, or unknown.
ImageFormat format_from_signature(std::span<const std::uint8_t> head);

// The format a file name's extension names (any letter case), or unknown.
ImageFormat format_from_extension(const std::filesystem::path& path);

// Recognises a file's format from its first bytes, falling back to its
// extension. Fails with the system's error text only when the file cannot be
// opened or read; an unrecognised file answers unknown.
Result<ImageFormat> recognise_format(const std::filesystem::path& path);

// The extension a media file of this format is stored under ("png", "jpg",
// "webp", "tiff", "heic", "avif"); empty for formats that are not imported.
std::string_view media_extension(ImageFormat format);

}  // namespace qb
