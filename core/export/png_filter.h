#pragma once

#include <cstddef>
#include <cstdint>

namespace qb {

// Filters one row of 8-bit RGB for PNG, writing the filter type byte and the
// filtered bytes to `out` (1 + row_bytes). Of the five filter types it picks
// the one whose filtered bytes, read as signed values, have the smallest sum
// of absolute values; on equal sums the lower type wins. `prior` is the
// previous raw row, or nullptr for the first row.
void filter_row(const std::uint8_t* row, const std::uint8_t* prior, std::size_t row_bytes,
                std::uint8_t* out);

}  // namespace qb
