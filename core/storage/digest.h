#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "storage/fs.h"
#include "storage/paths.h"

namespace qb {

// SHA-256 of the file's bytes as 64 lower-case hex digits, read in 64 KiB chunks.
Result<std::string> hash_file(const std::filesystem::path& path);

// The same digest of what an open descriptor reads from its current offset.
Result<std::string> hash_open_file(int fd);
// The same digest of bytes in memory.
Result<std::string> hash_text(std::string_view text);

// The preview file name for a media file's current state and recorded size.
Result<std::string> preview_name(std::string_view relative, const std::filesystem::path& media_file,
                                 std::uint32_t width, std::uint32_t height);
// The same from metadata already taken, such as that of an open media file.
Result<std::string> preview_name(std::string_view relative, const fs::Info& media_info, std::uint32_t width,
                                 std::uint32_t height);

// A preview is a PNG of at most 512 x 512 pixels, well below a megabyte;
// reading stops past this, so a file put there by something else cannot
// fill the memory.
inline constexpr std::size_t kMaxPreviewBytes = std::size_t{16} << 20;

// The bytes of a preview file, std::nullopt when there is no such file.
Result<std::optional<std::vector<std::uint8_t>>> read_preview(const std::filesystem::path& path);
// The same for the file `name` in an open preview folder, opened relative to
// it without following a link.
Result<std::optional<std::vector<std::uint8_t>>> read_preview(const OpenFolder& folder, const std::string& name);

}  // namespace qb
