/*
 * Filters a row in two passes: the first adds up the cost of each of the five PNG filters without
 * storing anything, the second writes the row with the cheapest one. Both passes use the same
 * per-byte template, so the costs describe exactly the bytes written.
 */
#include "export/png_filter.h"

#include <cstdlib>
#include <vector>

namespace qb {

namespace {

constexpr std::size_t kBpp = 3;

// The absolute value of the byte read as signed: 255 stands for -1 and costs 1, while 128 costs
// 128.
inline unsigned cost(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// Picks the neighbour closest to a + b - c. The order of the tests settles ties as PNG requires, a
// before b before c; a decoder would otherwise rebuild other pixels. With a = 10, b = 20, c = 10
// the estimate is 20, so b is returned.
inline std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// The byte that filter `type` produces at position i.
template <int Type>
inline std::uint8_t filtered(const std::uint8_t* row, const std::uint8_t* up, std::size_t i) {
  const int x = row[i];
  // Neighbours left of the first pixel count as 0.
  const int a = i >= kBpp ? row[i - kBpp] : 0;
  const int b = up[i];
  const int c = i >= kBpp ? up[i - kBpp] : 0;
  if constexpr (Type == 0) return static_cast<std::uint8_t>(x);
  if constexpr (Type == 1) return static_cast<std::uint8_t>(x - a);
  if constexpr (Type == 2) return static_cast<std::uint8_t>(x - b);
  // The sum is taken in int: 250 and 250 average to 250, whereas a sum wrapped to a byte would
  // give 122.
  if constexpr (Type == 3) return static_cast<std::uint8_t>(x - ((a + b) >> 1));
  if constexpr (Type == 4) return static_cast<std::uint8_t>(x - paeth(a, b, c));
  return 0;
}

template <int Type>
std::size_t row_cost(const std::uint8_t* row, const std::uint8_t* up, std::size_t n) {
  std::size_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += cost(filtered<Type>(row, up, i));
  return sum;
}

template <int Type>
void write_row(const std::uint8_t* row, const std::uint8_t* up, std::size_t n, std::uint8_t* out) {
  out[0] = Type;
  for (std::size_t i = 0; i < n; ++i) out[1 + i] = filtered<Type>(row, up, i);
}

}  // namespace

void filter_row(const std::uint8_t* row, const std::uint8_t* prior, std::size_t row_bytes,
                std::uint8_t* out) {
  // Stands in for the row above the first one. Each thread has its own, it only grows, and it is
  // only read, so it stays zero.
  thread_local std::vector<std::uint8_t> zeros;
  if (!prior) {
    if (zeros.size() < row_bytes) zeros.assign(row_bytes, 0);
    prior = zeros.data();
  }
  const std::size_t costs[5] = {row_cost<0>(row, prior, row_bytes), row_cost<1>(row, prior, row_bytes),
                                row_cost<2>(row, prior, row_bytes), row_cost<3>(row, prior, row_bytes),
                                row_cost<4>(row, prior, row_bytes)};
  int best = 0;
  for (int t = 1; t < 5; ++t) {
    if (costs[t] < costs[best]) best = t;
  }
  switch (best) {
    case 0: write_row<0>(row, prior, row_bytes, out); break;
    case 1: write_row<1>(row, prior, row_bytes, out); break;
    case 2: write_row<2>(row, prior, row_bytes, out); break;
    case 3: write_row<3>(row, prior, row_bytes, out); break;
    default: write_row<4>(row, prior, row_bytes, out); break;
  }
}

}  // namespace qb
