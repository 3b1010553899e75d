#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/result.h"

namespace qb {

// Where an encoder puts its bytes, in order: a file or memory. Fails with the
// underlying error text only.
using ByteSink = std::function<Result<void>(std::span<const std::uint8_t>)>;

// Gathers small writes into large ones before they reach the sink.
class BufferedSink {
 public:
  explicit BufferedSink(const ByteSink& sink, std::size_t capacity = std::size_t{1} << 20)
      : sink_(sink), capacity_(capacity) {
    buffer_.reserve(capacity_);
  }

  Result<void> write(std::span<const std::uint8_t> data) {
    if (buffer_.size() + data.size() > capacity_) {
      if (auto r = flush(); !r) return r;
      if (data.size() >= capacity_) return sink_(data);
    }
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    return {};
  }

  Result<void> flush() {
    if (buffer_.empty()) return {};
    auto r = sink_(buffer_);
    buffer_.clear();
    return r;
  }

 private:
  const ByteSink& sink_;
  std::size_t capacity_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace qb
