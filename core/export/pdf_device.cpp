#include "export/pdf_device.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

namespace qb {

namespace {

constexpr std::size_t kPassOnAt = std::size_t{1} << 20;
// Longer than anything the writer steps back over ("endobj\n"), and than the
// cross-reference table and trailer of a one-page file, so that the trailer is
// still here when the file is finished.
constexpr std::size_t kTail = std::size_t{64} << 10;

}  // namespace

void SinkDevice::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list count;
  va_copy(count, args);
  const int bytes = std::vsnprintf(nullptr, 0, format, count);
  va_end(count);
  if (bytes > 0) PrintV(format, bytes, args);
  va_end(args);
}

void SinkDevice::PrintV(const char* format, long bytes, va_list args) {
  if (bytes <= 0) return;
  std::vector<char> text(static_cast<std::size_t>(bytes) + 1);
  const int written = std::vsnprintf(text.data(), text.size(), format, args);
  if (written > 0) Write(text.data(), std::min<std::size_t>(static_cast<std::size_t>(written), bytes));
}

void SinkDevice::Write(const char* data, size_t size) {
  if (failed()) return;
  if (position_ < passed_) {
    error_ = "the writer stepped back too far";
    return;
  }
  const std::size_t at = position_ - passed_;
  const std::size_t overlap = std::min(size, pending_.size() - at);
  if (overlap > 0) std::memcpy(pending_.data() + at, data, overlap);
  // Image data is appended from inside the ordered compression loop, which
  // no exception may leave while workers still run.
  try {
    pending_.insert(pending_.end(), data + overlap, data + size);
  } catch (const std::bad_alloc&) {
    error_ = "out of memory";
    return;
  }
  position_ += size;
  length_ = std::max(length_, position_);
  if (pending_.size() >= kPassOnAt && position_ == passed_ + pending_.size()) pass_on(kTail);
}

void SinkDevice::Seek(size_t offset) {
  if (failed()) return;
  if (offset < passed_ || offset > length_) {
    error_ = "the writer stepped back too far";
    return;
  }
  position_ = offset;
}

void SinkDevice::finish(std::span<const std::uint8_t, 16> id) {
  if (failed()) return;
  if (position_ != passed_ + pending_.size()) {
    error_ = "the file did not end where it was written last";
    return;
  }
  // "/ID[<32 hex digits><32 hex digits>]" after the last "trailer".
  const std::string_view text(pending_.data(), pending_.size());
  const std::size_t trailer = text.rfind("trailer");
  const std::size_t at = trailer == std::string_view::npos ? trailer : text.find("/ID[<", trailer);
  if (at == std::string_view::npos || at + 5 + 32 + 2 + 32 + 2 > text.size() || text.substr(at + 37, 2) != "><") {
    error_ = "the file's identifier was not where it belongs";
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t half : {at + 5, at + 39}) {
    for (std::size_t i = 0; i < id.size(); ++i) {
      pending_[half + 2 * i] = kHex[id[i] >> 4];
      pending_[half + 2 * i + 1] = kHex[id[i] & 15];
    }
  }
  pass_on(0);
}

void SinkDevice::pass_on(std::size_t keep) {
  if (pending_.size() <= keep) return;
  const std::size_t n = pending_.size() - keep;
  auto r = sink_(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pending_.data()), n));
  if (!r) {
    error_ = r.error();
    return;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  passed_ += n;
}

}  // namespace qb
