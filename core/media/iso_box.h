#pragma once

// Reading the boxes of an ISO base media file (HEIF, AVIF) held in memory.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qb::iso {

using Bytes = std::span<const std::uint8_t>;

// `n` bytes at `at`, most significant first; the caller keeps within `b`.
inline std::uint64_t big_endian(Bytes b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | b[at + i];
  return v;
}

// One box: its type and body. Takes it off the front of `in`; false at the
// end or at a box that does not fit.
inline bool next_box(Bytes& in, std::string_view& type, Bytes& body) {
  if (in.size() < 8) return false;
  std::uint64_t size = big_endian(in, 0, 4);
  std::size_t head = 8;
  if (size == 1) {
    if (in.size() < 16) return false;
    size = big_endian(in, 8, 8);
    head = 16;
  } else if (size == 0) {
    size = in.size();
  }
  if (size < head || size > in.size()) return false;
  type = std::string_view(reinterpret_cast<const char*>(in.data() + 4), 4);
  body = in.subspan(head, static_cast<std::size_t>(size) - head);
  in = in.subspan(static_cast<std::size_t>(size));
  return true;
}

}  // namespace qb::iso
