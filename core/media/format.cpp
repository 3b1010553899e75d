/*
 * Tells image formats apart by their leading bytes, and by the file name's extension when the
 * bytes match nothing known. Content comes first, so a JPEG named .png is still taken for a JPEG.
 * A separate table gives the extension for storing a format, which may differ from the one the
 * file came with: .jpeg is stored as jpg.
 */
#include "media/format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "storage/fs.h"

namespace qb {

namespace {

bool starts_with(std::span<const std::uint8_t> head, std::string_view magic, std::size_t at = 0) {
  // A head too short for the signature is a mismatch, never a read past its end.
  if (head.size() < at + magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), head.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

}  // namespace

ImageFormat format_from_signature(std::span<const std::uint8_t> head) {
  using namespace std::string_view_literals;
  // The sv suffix keeps zero bytes inside a literal, which the TIFF signatures below depend on.
  if (starts_with(head, "\x89PNG\r\n\x1a\n"sv)) return ImageFormat::png;
  if (starts_with(head, "\xff\xd8\xff"sv)) return ImageFormat::jpeg;
  // RIFF also wraps sound and video, so the type at byte 8 decides; the four bytes between hold a
  // length.
  if (starts_with(head, "RIFF"sv) && starts_with(head, "WEBP"sv, 8)) return ImageFormat::webp;
  // Classic and big TIFF, in either byte order.
  if (starts_with(head, "II*\0"sv) || starts_with(head, "MM\0*"sv) || starts_with(head, "II+\0"sv) ||
      starts_with(head, "MM\0+"sv))
    return ImageFormat::tiff;
  // HEIF files are ISO media files whose leading type box names the brand:
  // HEVC-coded ones, AV1-coded ones (AVIF), or the brand any HEIF may use.
  if (starts_with(head, "ftyp"sv, 4)) {
    // Just the leading brand counts: an AV1 picture whose first brand is mif1 answers heif.
    for (std::string_view brand : {"avif"sv, "avis"sv})
      if (starts_with(head, brand, 8)) return ImageFormat::avif;
    for (std::string_view brand : {"heic"sv, "heix"sv, "heim"sv, "heis"sv, "hevc"sv, "hevx"sv, "hevm"sv, "hevs"sv,
                                   "mif1"sv, "msf1"sv})
      if (starts_with(head, brand, 8)) return ImageFormat::heif;
  }
  if (starts_with(head, "GIF87a"sv) || starts_with(head, "GIF89a"sv)) return ImageFormat::gif;
  // Two letters are weak evidence, so this test comes last.
  if (starts_with(head, "BM"sv)) return ImageFormat::bmp;
  return ImageFormat::unknown;
}

ImageFormat format_from_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  // tolower is undefined for negative values, hence the unsigned char.
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".png") return ImageFormat::png;
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jfif") return ImageFormat::jpeg;
  if (ext == ".webp") return ImageFormat::webp;
  if (ext == ".tif" || ext == ".tiff") return ImageFormat::tiff;
  if (ext == ".heic" || ext == ".heif" || ext == ".hif") return ImageFormat::heif;
  if (ext == ".avif") return ImageFormat::avif;
  if (ext == ".gif") return ImageFormat::gif;
  if (ext == ".bmp") return ImageFormat::bmp;
  return ImageFormat::unknown;
}

Result<ImageFormat> recognise_format(const std::filesystem::path& path) {
  int fd = fs::open_read(path);
  if (fd < 0) return fail(fs::error_text(fd));
  fs::UniqueFd file(fd);
  std::array<std::uint8_t, 16> head{};
  std::size_t got = 0;
  // One read may return less than asked, so reading goes on until 16 bytes or the end; the
  // furthest signature ends at byte 12.
  while (got < head.size()) {
    ssize_t n = fs::read_some(file.get(), head.data() + got, head.size() - got);
    if (n < 0) return fail(fs::error_text(static_cast<int>(n)));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Passing only the bytes read keeps the zero filling out of the comparison.
  ImageFormat format = format_from_signature(std::span(head.data(), got));
  // An empty file named a.png therefore answers png.
  return format != ImageFormat::unknown ? format : format_from_extension(path);
}

std::string_view media_extension(ImageFormat format) {
  switch (format) {
    case ImageFormat::png: return "png";
    case ImageFormat::jpeg: return "jpg";
    case ImageFormat::webp: return "webp";
    case ImageFormat::tiff: return "tiff";
    case ImageFormat::heif: return "heic";
    case ImageFormat::avif: return "avif";
    // Covers gif, bmp and unknown, and would also take any format added later.
    default: return "";
  }
}

}  // namespace qb
