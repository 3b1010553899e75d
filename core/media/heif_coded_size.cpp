#include "media/heif_coded_size.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "media/heif_items.h"
#include "media/iso_box.h"

namespace qb {

namespace {

using Bytes = std::span<const std::uint8_t>;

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

// The parameter sets of an hvcC box as libheif hands them to the decoder:
// each with a 4-byte length, empty ones left out.
void hvcc_headers(Bytes hvcc, std::vector<std::uint8_t>& out) {
  if (hvcc.size() < 23) return;
  std::size_t at = 23;
  for (unsigned a = 0, arrays = hvcc[22]; a < arrays && at + 3 <= hvcc.size(); ++a) {
    std::uint64_t nalus = be(hvcc, at + 1, 2);
    at += 3;
    while (nalus-- > 0 && at + 2 <= hvcc.size()) {
      const std::size_t n = static_cast<std::size_t>(be(hvcc, at, 2));
      if (at + 2 + n > hvcc.size()) return;
      if (n > 0) {
        for (unsigned shift = 32; shift > 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> (shift - 8)));
        out.insert(out.end(), hvcc.begin() + static_cast<std::ptrdiff_t>(at + 2),
                   hvcc.begin() + static_cast<std::ptrdiff_t>(at + 2 + n));
      }
      at += 2 + n;
    }
  }
}

}  // namespace

std::vector<CodedSize> heif_coded_sizes(std::span<const std::uint8_t> file) {
  std::vector<CodedSize> out;
  std::vector<Size> sizes;
  for (const heif::Meta& meta : heif::read_metas(file)) {
    for (const auto& [id, item] : meta.items) {
      const bool hevc = item.type == "hvc1";
      if (!hevc && item.type != "av01") continue;
      // What the decoder is given: the configuration's headers, then the
      // item's data. libheif's HEVC decoder takes every NAL length as 4
      // bytes, whatever the hvcC says.
      const auto config = heif::property(meta, item, hevc ? "hvcC" : "av1C");
      if (!config || (!hevc && config->size() < 4)) continue;
      std::vector<std::uint8_t> stream;
      if (hevc)
        hvcc_headers(*config, stream);
      else
        stream.assign(config->begin() + 4, config->end());
      const auto data = heif::item_data(file, meta, item);
      if (!data) continue;
      stream.insert(stream.end(), data->begin(), data->end());
      sizes.clear();
      if (hevc)
        hevc_sizes(stream, 4, sizes);
      else
        av1_sizes(stream, sizes);
      for (const Size& s : sizes) out.push_back({s.width, s.height, hevc ? 64u : 128u});
    }
  }
  return out;
}

}  // namespace qb
