#include "media/heif_coded_size.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "media/iso_box.h"

namespace qb {

namespace {

using Bytes = std::span<const std::uint8_t>;

using iso::next_box;
constexpr auto be = iso::big_endian;

// Reads bits most significant first; past the end every read gives zero and
// marks the reader as failed.
class Bits {
 public:
  explicit Bits(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
  std::uint64_t u(unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
      if (at_ >= data_.size() * 8) {
        failed_ = true;
        return 0;
      }
      v = v << 1 | ((data_[at_ / 8] >> (7 - at_ % 8)) & 1u);
      ++at_;
    }
    return v;
  }
  std::uint64_t ue() {  // exp-Golomb
    unsigned zeros = 0;
    while (u(1) == 0 && !failed_)
      if (++zeros > 32) failed_ = true;
    return failed_ ? 0 : (std::uint64_t{1} << zeros) - 1 + u(zeros);
  }
  void skip(unsigned n) { at_ += n; }
  bool failed() const { return failed_ || at_ > data_.size() * 8; }

 private:
  std::vector<std::uint8_t> data_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

struct Size {
  std::uint64_t width = 0, height = 0;
};

// An HEVC sequence parameter set's picture size (ITU-T H.265 7.3.2.2).
std::optional<Size> hevc_sps_size(Bytes nal) {
  if (nal.size() < 3 || ((nal[0] >> 1) & 0x3f) != 33) return std::nullopt;
  std::vector<std::uint8_t> rbsp;  // without emulation prevention bytes
  for (std::size_t i = 2; i < nal.size(); ++i) {
    if (i >= 4 && nal[i] == 3 && nal[i - 1] == 0 && nal[i - 2] == 0) continue;
    rbsp.push_back(nal[i]);
  }
  Bits b(std::move(rbsp));
  b.skip(4);
  const unsigned sub_layers = static_cast<unsigned>(b.u(3));
  b.skip(1);
  b.skip(96);  // general profile, tier and level
  bool profile[8] = {}, level[8] = {};
  for (unsigned i = 0; i < sub_layers; ++i) {
    profile[i] = b.u(1) != 0;
    level[i] = b.u(1) != 0;
  }
  if (sub_layers > 0) b.skip(2 * (8 - sub_layers));
  for (unsigned i = 0; i < sub_layers; ++i) {
    if (profile[i]) b.skip(88);
    if (level[i]) b.skip(8);
  }
  b.ue();
  if (b.ue() == 3) b.skip(1);
  Size s{b.ue(), b.ue()};
  if (b.failed()) return std::nullopt;
  return s;
}

// An AV1 sequence header's largest frame size (AV1 bitstream syntax, section 5.5).
std::optional<Size> av1_sequence_size(Bytes obu) {
  Bits b(std::vector<std::uint8_t>(obu.begin(), obu.end()));
  b.skip(4);
  if (b.u(1)) {  // reduced still picture header
    b.skip(5);
  } else {
    const bool timing = b.u(1) != 0;
    bool model = false;
    unsigned delay_bits = 0;
    if (timing) {
      b.skip(64);
      if (b.u(1)) {  // uvlc
        unsigned zeros = 0;
        while (b.u(1) == 0 && !b.failed())
          if (++zeros > 32) return std::nullopt;
        b.skip(zeros);
      }
      model = b.u(1) != 0;
      if (model) {
        delay_bits = static_cast<unsigned>(b.u(5)) + 1;
        b.skip(32 + 5 + 5);
      }
    }
    const bool display_delay = b.u(1) != 0;
    const unsigned points = static_cast<unsigned>(b.u(5)) + 1;
    for (unsigned i = 0; i < points; ++i) {
      b.skip(12);
      if (b.u(5) > 7) b.skip(1);
      if (model && b.u(1)) b.skip(2 * delay_bits + 1);
      if (display_delay && b.u(1)) b.skip(4);
    }
  }
  const unsigned wbits = static_cast<unsigned>(b.u(4)) + 1, hbits = static_cast<unsigned>(b.u(4)) + 1;
  Size s{b.u(wbits) + 1, b.u(hbits) + 1};
  if (b.failed()) return std::nullopt;
  return s;
}

// Every sequence header among AV1 OBUs (each with its size field).
void av1_sizes(Bytes obus, std::vector<Size>& out) {
  while (!obus.empty()) {
    const std::uint8_t header = obus[0];
    const unsigned type = (header >> 3) & 15;
    std::size_t at = 1 + ((header & 4) ? 1 : 0);
    std::uint64_t size = obus.size() - std::min(at, obus.size());
    if (header & 2) {  // leb128 size
      size = 0;
      for (unsigned i = 0;; ++i) {
        if (at >= obus.size() || i == 8) return;
        size |= std::uint64_t{obus[at] & 0x7fu} << (7 * i);
        if (!(obus[at++] & 0x80)) break;
      }
    }
    if (at > obus.size() || size > obus.size() - at) return;
    if (type == 1)
      if (auto s = av1_sequence_size(obus.subspan(at, static_cast<std::size_t>(size)))) out.push_back(*s);
    obus = obus.subspan(at + static_cast<std::size_t>(size));
  }
}

// Every parameter set among length-prefixed HEVC NAL units.
void hevc_sizes(Bytes nals, std::size_t length_bytes, std::vector<Size>& out) {
  while (nals.size() >= length_bytes) {
    const std::uint64_t n = be(nals, 0, length_bytes);
    if (n > nals.size() - length_bytes) return;
    if (auto s = hevc_sps_size(nals.subspan(length_bytes, static_cast<std::size_t>(n)))) out.push_back(*s);
    nals = nals.subspan(length_bytes + static_cast<std::size_t>(n));
  }
}

struct Item {
  std::string_view type;
  std::vector<Bytes> data;  // file extents
  std::vector<std::uint32_t> properties;
};

}  // namespace

std::vector<std::pair<std::uint64_t, std::uint64_t>> heif_coded_sizes(std::span<const std::uint8_t> file) {
  std::string_view type;
  Bytes body, meta, whole = file;
  while (next_box(whole, type, body))
    if (type == "meta") meta = body;
  std::vector<Size> sizes;
  std::map<std::uint32_t, Item> items;
  std::vector<Bytes> properties;  // ipco's children, index 1 first
  if (meta.size() >= 4) meta = meta.subspan(4);
  while (next_box(meta, type, body)) {
    // The entry count takes 2 bytes in version 0 and 4 after it.
    if (type == "iinf" && body.size() >= 6 && body.size() >= (body[0] == 0 ? 6u : 8u)) {
      Bytes entries = body.subspan(body[0] == 0 ? 6 : 8);
      while (next_box(entries, type, body)) {
        if (type != "infe" || body.size() < 4 || body[0] < 2) continue;
        const std::size_t id_bytes = body[0] == 2 ? 2 : 4;
        if (body.size() < 4 + id_bytes + 2 + 4) continue;
        items[static_cast<std::uint32_t>(be(body, 4, id_bytes))].type =
            std::string_view(reinterpret_cast<const char*>(body.data() + 4 + id_bytes + 2), 4);
      }
    }
    if (type == "iloc" && body.size() >= 8) {
      const unsigned v = body[0];
      const std::size_t offset_size = body[4] >> 4, length_size = body[4] & 15, base_size = body[5] >> 4,
                        index_size = v ? body[5] & 15 : 0;
      std::size_t at = 6;
      const std::size_t count_bytes = v < 2 ? 2 : 4;
      if (at + count_bytes > body.size()) continue;
      std::uint64_t count = be(body, at, count_bytes);
      at += count_bytes;
      while (count-- > 0) {
        const std::size_t need = count_bytes + (v ? 2 : 0) + 2 + base_size + 2;
        if (at + need > body.size()) break;
        const auto id = static_cast<std::uint32_t>(be(body, at, count_bytes));
        at += count_bytes;
        const unsigned method = v ? static_cast<unsigned>(be(body, at, 2) & 15) : 0;
        at += v ? 2 : 0;
        at += 2;
        const std::uint64_t base = base_size ? be(body, at, base_size) : 0;
        at += base_size;
        std::uint64_t extents = be(body, at, 2);
        at += 2;
        while (extents-- > 0) {
          if (at + index_size + offset_size + length_size > body.size()) break;
          at += index_size;
          const std::uint64_t offset = base + (offset_size ? be(body, at, offset_size) : 0);
          at += offset_size;
          std::uint64_t length = length_size ? be(body, at, length_size) : 0;
          at += length_size;
          if (method != 0 || offset >= file.size()) continue;
          if (length == 0 || length > file.size() - offset) length = file.size() - offset;
          items[id].data.push_back(file.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
        }
      }
    }
    if (type != "iprp") continue;
    Bytes boxes = body;
    while (next_box(boxes, type, body)) {
      if (type == "ipco") {
        for (Bytes rest = body;;) {
          const Bytes before = rest;
          std::string_view kind;
          Bytes child;
          if (!next_box(rest, kind, child)) break;
          properties.push_back(before.first(before.size() - rest.size()));
        }
      }
      if (type == "ipma" && body.size() >= 8) {
        const bool wide_id = body[0] >= 1, wide_index = (body[3] & 1) != 0;
        std::uint64_t entries = be(body, 4, 4);
        std::size_t at = 8;
        while (entries-- > 0) {
          const std::size_t id_bytes = wide_id ? 4 : 2;
          if (at + id_bytes + 1 > body.size()) break;
          const auto id = static_cast<std::uint32_t>(be(body, at, id_bytes));
          const unsigned n = body[at + id_bytes];
          at += id_bytes + 1;
          for (unsigned k = 0; k < n && at + (wide_index ? 2 : 1) <= body.size(); ++k) {
            items[id].properties.push_back(
                static_cast<std::uint32_t>(be(body, at, wide_index ? 2 : 1) & (wide_index ? 0x7fffu : 0x7fu)));
            at += wide_index ? 2 : 1;
          }
        }
      }
    }
  }

  for (const auto& [id, item] : items) {
    if (item.type != "hvc1" && item.type != "av01") continue;
    std::size_t length_bytes = 4;
    for (std::uint32_t index : item.properties) {
      if (index == 0 || index > properties.size()) continue;
      Bytes box = properties[index - 1], property;
      std::string_view kind;
      if (!next_box(box, kind, property)) continue;
      if (kind == "hvcC" && property.size() >= 23) {
        length_bytes = (property[21] & 3u) + 1;
        std::size_t at = 23;
        for (unsigned a = 0, arrays = property[22]; a < arrays && at + 3 <= property.size(); ++a) {
          std::uint64_t nalus = be(property, at + 1, 2);
          at += 3;
          while (nalus-- > 0 && at + 2 <= property.size()) {
            const std::size_t n = static_cast<std::size_t>(be(property, at, 2));
            if (at + 2 + n > property.size()) break;
            if (auto s = hevc_sps_size(property.subspan(at + 2, n))) sizes.push_back(*s);
            at += 2 + n;
          }
        }
      }
      if (kind == "av1C" && property.size() > 4) av1_sizes(property.subspan(4), sizes);
    }
    for (Bytes data : item.data) {
      if (item.type == "hvc1")
        hevc_sizes(data, length_bytes, sizes);
      else
        av1_sizes(data, sizes);
    }
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const Size& s : sizes) out.emplace_back(s.width, s.height);
  return out;
}

}  // namespace qb
