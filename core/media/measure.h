#pragma once

#include <filesystem>
#include <optional>

#include "media/decode.h"

namespace qb {

// Decodes every pixel of a photo that can be decoded row by row (a baseline
// JPEG of one scan, grey or colour, within the decoder bound) through one row
// of memory, and answers its size after its EXIF orientation: exactly the
// size decode would give, since both read the same stream. Answers nothing
// for any other file, and for a file that fails, so that the caller learns
// the outcome, message included, from decode.
std::optional<PhotoSize> measure_by_rows(const std::filesystem::path& path);

}  // namespace qb
