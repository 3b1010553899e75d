#include "media/measure.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "media/codec.h"
#include "media/format.h"
#include "storage/fs.h"

namespace qb {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Every row lands in the same buffer: the rows only have to be decoded.
class OneRow final : public JpegRowSink {
 public:
  bool accept(std::uint32_t width, std::uint32_t height, ColorType color) override {
    size_ = PhotoSize{width, height};
    row_.resize(std::size_t{width} * channel_count(color));
    return true;
  }
  std::uint8_t* row(std::uint32_t) override { return row_.data(); }
  bool ready(std::uint32_t) override { return true; }
  PhotoSize size() const { return size_; }

 private:
  PhotoSize size_;
  std::vector<std::uint8_t> row_;
};

}  // namespace

std::optional<PhotoSize> measure_by_rows(const std::filesystem::path& path) {
  int fd = fs::open_read(path);
  if (fd < 0) return std::nullopt;
  fs::UniqueFd opened(fd);
  std::unique_ptr<std::FILE, FileCloser> file(fs::open_stream(opened.get()));
  if (!file) return std::nullopt;
  std::uint8_t head[16];
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  // decode goes by the signature first, so only a file that decode would
  // hand to the JPEG decoder is streamed here.
  if (format_from_signature(std::span(head, got)) != ImageFormat::jpeg) return std::nullopt;
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) return std::nullopt;
  OneRow sink;
  int orientation = 1;
  // Only the size counts, so the colours are left as they are.
  std::vector<std::uint8_t> icc;
  if (stream_jpeg(file.get(), sink, &orientation, &icc) != JpegStreamEnd::done) return std::nullopt;
  const PhotoSize stored = sink.size();
  return orientation >= 5 ? PhotoSize{stored.height, stored.width} : stored;
}

}  // namespace qb
