#include "media/preview.h"

#include <openssl/evp.h>

#include <cstddef>
#include <span>
#include <vector>

#include "media/decode.h"
#include "media/preview_encode.h"
#include "media/resize.h"
#include "storage/digest.h"
#include "storage/fs.h"
#include "storage/paths.h"
#include "storage/staging.h"

namespace qb {

namespace {

namespace stdfs = std::filesystem;

constexpr std::uint32_t kPreviewBox = 512;

std::string data_url(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kPrefix = "data:image/png;base64,";
  std::string url(kPrefix);
  // Encoded in whole groups of three bytes so each piece joins without padding.
  constexpr std::size_t kPiece = 3 * (1 << 20);
  std::vector<unsigned char> encoded(kPiece / 3 * 4 + 1);
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    const int written = EVP_EncodeBlock(encoded.data(), bytes.data() + at, static_cast<int>(n));
    url.append(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(written));
  }
  return url;
}

// Decodes (reduced where the format allows), checks the photo against what
// the asset records, and scales it to fit the preview box.
Result<std::vector<std::uint8_t>> make_preview(std::string_view relative, const MediaFile& media,
                                               std::uint32_t width, std::uint32_t height,
                                               const std::string& name) {
  auto decoded = decode_reduced(media.fd.get(), media.path, kPreviewBox);
  if (!decoded) return std::unexpected(decoded.error());
  if (decoded->width != width || decoded->height != height)
    return fail("Image dimensions have changed: " + std::string(relative));
  // The open file is what was decoded; a change to it while it was read
  // shows in its own metadata.
  fs::Info now;
  if (int rc = fs::inspect_fd(media.fd.get(), &now); rc != 0)
    return fail("Cannot inspect image: " + fs::error_text(rc));
  auto again = preview_name(relative, now, width, height);
  if (!again) return std::unexpected(again.error());
  if (*again != name) return fail("Image changed while preparing preview: " + std::string(relative));

  const Size size = fit_within(width, height, kPreviewBox);
  auto png = encode_preview_png(resize_box(decoded->image, size.width, size.height));
  if (!png) return fail("Cannot create preview: " + png.error());
  return png;
}

}  // namespace

Result<std::string> thumbnail(std::string_view project_path, std::string_view relative, std::uint32_t width,
                              std::uint32_t height, bool regenerate) {
  MediaFolder folder(project_path);
  auto media = folder.open(relative);
  if (!media) return std::unexpected(media.error());
  auto name = preview_name(relative, media->info, width, height);
  if (!name) return std::unexpected(name.error());
  auto dir = folder.previews(true);
  if (!dir) return std::unexpected(dir.error());
  if (!*dir) return fail("Missing preview folder");
  const OpenFolder& previews = **dir;
  const stdfs::path target = previews.path / *name;

  // Read even when regenerating, so an unreadable cache entry fails either way.
  auto cached = read_preview(previews, *name);
  if (!cached) return std::unexpected(cached.error());
  if (*cached && !regenerate) return data_url(**cached);

  auto png = make_preview(relative, *media, width, height, *name);
  if (!png) return std::unexpected(png.error());

  auto staging = StagingFile::create_at(previews.fd.get(), previews.path);
  if (!staging) return fail("Cannot stage preview: " + staging.error());
  if (auto w = staging->write_all(std::as_bytes(std::span(*png))); !w)
    return fail("Cannot write preview: " + w.error());
  if (auto s = staging->sync(); !s) return fail("Cannot write preview: " + s.error());

  if (regenerate) {
    if (auto p = staging->publish_replace(target); !p) return fail("Cannot replace preview: " + p.error());
    return data_url(*png);
  }
  auto published = staging->publish_no_replace(target);
  if (!published) return fail("Cannot publish preview: " + published.error());
  if (*published) return data_url(*png);
  // Another call published the same preview first: answer with its file.
  auto theirs = read_preview(previews, *name);
  if (!theirs) return std::unexpected(theirs.error());
  if (!*theirs) return fail("Preview disappeared while saving");
  return data_url(**theirs);
}

}  // namespace qb
