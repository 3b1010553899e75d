#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qb {

// SHA-256 of the file's bytes as 64 lower-case hex digits, read in 64 KiB chunks.
Result<std::string> hash_file(const std::filesystem::path& path);

// The preview file name for a media file's current state and recorded size.
Result<std::string> preview_name(std::string_view relative, const std::filesystem::path& media_file,
                                 std::uint32_t width, std::uint32_t height);

// The bytes of a preview file, std::nullopt when there is no such file.
Result<std::optional<std::vector<std::uint8_t>>> read_preview(const std::filesystem::path& path);

}  // namespace qb
