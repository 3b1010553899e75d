#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qb {

// The long side of the editor's previews, and of the larger rendition it asks
// for when the workspace zoom shows more pixels than a preview has.
inline constexpr std::uint32_t kPreviewBox = 512;
inline constexpr std::uint32_t kDetailBox = 2048;

// A "data:image/png;base64," URL of the photo's cached or newly made preview.
Result<std::string> thumbnail(std::string_view project_path, std::string_view relative,
                              std::uint32_t width, std::uint32_t height, bool regenerate);

// The same preview, or a rendition fitted to `box` (kPreviewBox or
// kDetailBox) by the same rules, cached in the preview folder; answers the
// file's name there, which the page loads as an image file rather than as
// text. Messages as thumbnail's.
Result<std::string> preview_file(std::string_view project_path, std::string_view relative,
                                 std::uint32_t width, std::uint32_t height, bool regenerate,
                                 std::uint32_t box);

// The name under which the rendition for `box` of a preview is cached.
std::string rendition_file_name(std::string_view preview_file_name, std::uint32_t box);
// True for names rendition_file_name gives: 64 hexadecimal digits, an
// optional "-2048", ".png". Nothing else in the folder is a preview's.
bool is_rendition_file_name(std::string_view name);

}  // namespace qb
