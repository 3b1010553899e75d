#pragma once

#include <podofo.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "export/sink.h"

namespace qb {

// PoDoFo's output device over a ByteSink. The streaming writer only steps
// back over the few bytes it has just written, so all but a short tail is
// passed on as the buffer fills. A sink failure is kept, not thrown: later
// writes are dropped and the encoder asks failed() after each step, so no
// exception has to cross the compressing workers.
class SinkDevice : public PoDoFo::PdfOutputDevice {
 public:
  explicit SinkDevice(const ByteSink& sink) : sink_(sink) {}

  size_t GetLength() const override { return length_; }
  void Print(const char* format, ...) override;
  void PrintV(const char* format, long bytes, va_list args) override;
  void Write(const char* data, size_t size) override;
  size_t Read(char*, size_t) override { return 0; }
  void Seek(size_t offset) override;
  size_t Tell() const override { return position_; }
  // Data passes on as the buffer fills, and the rest in finish(): the
  // library's own flushes pass nothing on.
  void Flush() override {}

  // Passes on what is left, first putting `id` (16 bytes) into both halves of
  // the trailer's /ID.
  void finish(std::span<const std::uint8_t, 16> id);

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  void pass_on(std::size_t keep);

  const ByteSink& sink_;
  std::vector<char> pending_;  // bytes from offset passed_ on, not yet in the sink
  std::size_t passed_ = 0;
  std::size_t position_ = 0;
  std::size_t length_ = 0;
  std::string error_;
};

}  // namespace qb
