/*
 * Turns a photo file into upright pixels, or into an error text ready to show. The path overloads
 * open a descriptor through decode_path and the descriptor overloads skip that step, but both end
 * in decode_with, which picks the codec, handles the ICC profile and applies the orientation. No
 * state is shared between calls here. Within one call the order matters: colours are converted
 * before the image is moved into the result, and it is turned last.
 */
#include "media/decode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "media/codec.h"
#include "media/colour.h"
#include "media/format.h"
#include "storage/fs.h"

namespace qb {

namespace {

// unique_ptr skips its deleter for a null pointer, so fclose never receives one.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string unsupported(const std::filesystem::path& path, std::string_view why) {
  return "Unsupported image " + path.string() + ": " + std::string(why);
}

// Without `turn` the pixels stay as stored; the size is still the upright one.
// With `keep_icc`, an opaque RGB photo's profile goes there instead of
// into its pixels.
Result<ReducedImage> decode_with(int fd, const std::filesystem::path& path, const DecodeRequest& request,
                                 bool turn = true, std::vector<std::uint8_t>* keep_icc = nullptr) {
  const std::string shown = path.string();
  // The caller may have left the descriptor at any offset. A negative result is itself the error
  // code.
  if (std::int64_t at = fs::seek(fd, 0, SEEK_SET); at < 0)
    return fail("Cannot read image " + shown + ": " + fs::error_text(static_cast<int>(at)));
  std::unique_ptr<std::FILE, FileCloser> file(fs::open_stream(fd));
  if (!file) return fail("Cannot read image " + shown + ": " + std::strerror(ENOMEM));

  std::uint8_t head[16];
  // A file shorter than 16 bytes is no error: `got` limits the span below, so unset bytes of
  // `head` are never examined.
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  if (std::ferror(file.get())) return fail("Cannot read image " + shown + ": " + std::strerror(errno));
  // The decoder must see the signature again, so the stream goes back to the start.
  if (std::fseek(file.get(), 0, SEEK_SET) != 0)
    return fail("Cannot read image " + shown + ": " + std::strerror(errno));
  ImageFormat format = format_from_signature(std::span(head, got));
  if (format == ImageFormat::unknown) format = format_from_extension(path);

  DecodeResult<Decoded> decoded;
  switch (format) {
    case ImageFormat::jpeg: decoded = decode_jpeg(file.get(), request); break;
    case ImageFormat::png: decoded = decode_png(file.get(), request); break;
    case ImageFormat::webp: decoded = decode_webp(file.get(), request); break;
    case ImageFormat::tiff: decoded = decode_tiff(file.get(), request); break;
    case ImageFormat::heif:
    case ImageFormat::avif: decoded = decode_heif(file.get(), request); break;
    case ImageFormat::gif: return fail(unsupported(path, "GIF images cannot be imported"));
    case ImageFormat::bmp: return fail(unsupported(path, "BMP images cannot be imported"));
    case ImageFormat::unknown: return fail(unsupported(path, "unknown image format"));
  }
  if (!decoded) {
    // The stage picks the wording: only header failures name the file, the other two give just the
    // decoder's text.
    switch (decoded.error().stage) {
      case DecodeStage::header: return fail(unsupported(path, decoded.error().text));
      case DecodeStage::orientation: return fail("Cannot read image orientation: " + decoded.error().text);
      case DecodeStage::pixels: return fail("Cannot decode image: " + decoded.error().text);
    }
  }

  // Converted in place, so the pixels' memory bound still holds.
  if (auto converter = converter_from_icc(decoded->icc, decoded->image.color, decoded->image.bit_depth)) {
    // Grey images and those with alpha are converted even when the caller asked for the profile.
    // Without a converter, `keep_icc` is not touched.
    if (keep_icc && decoded->image.color == ColorType::rgb)
      *keep_icc = std::move(decoded->icc);
    else
      converter->convert(decoded->image);
  }

  ReducedImage out;
  // Orientations 5 to 8 include a quarter turn, so a photo stored as 4000 x 3000 with orientation
  // 6 reports 3000 x 4000. The stored size is used because a reduced image's own size is smaller.
  const bool swap = decoded->orientation >= 5;
  out.width = swap ? decoded->stored_height : decoded->stored_width;
  out.height = swap ? decoded->stored_width : decoded->stored_height;
  out.image = std::move(decoded->image);
  if (turn) apply_orientation(out.image, decoded->orientation);
  return out;
}

Result<ReducedImage> decode_path(const std::filesystem::path& path, const DecodeRequest& request,
                                 bool turn = true, std::vector<std::uint8_t>* keep_icc = nullptr) {
  int fd = fs::open_read(path);
  if (fd < 0) return fail("Cannot read image " + path.string() + ": " + fs::error_text(fd));
  // Holds the descriptor until decode_with has returned and closed its stream.
  fs::UniqueFd file(fd);
  return decode_with(file.get(), path, request, turn, keep_icc);
}

}  // namespace

Result<Image> decode(const std::filesystem::path& path) {
  auto decoded = decode_path(path, DecodeRequest{});
  if (!decoded) return std::unexpected(decoded.error());
  return std::move(decoded->image);
}

Result<ReducedImage> decode_reduced(const std::filesystem::path& path, std::uint32_t min_long_side) {
  // For a 4000 x 3000 JPEG and 512, an eighth would give only 500 pixels, so the image comes back
  // as 1000 x 750, with width and height still 4000 x 3000.
  return decode_path(path, DecodeRequest{.min_long_side = min_long_side});
}

Result<Image> decode(int fd, const std::filesystem::path& path) {
  auto decoded = decode_with(fd, path, DecodeRequest{});
  if (!decoded) return std::unexpected(decoded.error());
  return std::move(decoded->image);
}

Result<Image> decode(int fd, const std::filesystem::path& path, std::vector<std::uint8_t>& icc) {
  // Cleared first, so a failed decode or a photo without a conversion can't leave an earlier
  // photo's profile behind.
  icc.clear();
  auto decoded = decode_with(fd, path, DecodeRequest{}, true, &icc);
  if (!decoded) return std::unexpected(decoded.error());
  return std::move(decoded->image);
}

Result<ReducedImage> decode_reduced(int fd, const std::filesystem::path& path, std::uint32_t min_long_side) {
  return decode_with(fd, path, DecodeRequest{.min_long_side = min_long_side});
}

Result<PhotoSize> decode_size(const std::filesystem::path& path) {
  // Only the size counts, so the colours are left as they are.
  std::vector<std::uint8_t> icc;
  // Skipping the turn doesn't affect the answer, as decode_with swaps width and height from the
  // orientation alone.
  auto decoded = decode_path(path, DecodeRequest{}, false, &icc);
  if (!decoded) return std::unexpected(decoded.error());
  return PhotoSize{decoded->width, decoded->height};
}

}  // namespace qb
