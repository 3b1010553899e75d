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

std::string data_url(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kPrefix = "data:image/png;base64,";
  std::string url(kPrefix);
  // Encoded in whole groups of three bytes so each piece joins without padding.
  constexpr std::size_t kPiece = 3 * (1 << 20);
  // Sized for the largest piece this picture has: most previews are far
  // smaller than one piece.
  std::vector<unsigned char> encoded((std::min(kPiece, bytes.size()) + 2) / 3 * 4 + 1);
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
                                               const std::string& name, std::uint32_t box) {
  // A larger rendition never enlarges: past the photo's own size it would
  // only cost memory and show nothing more.
  if (box > kPreviewBox) box = std::max(kPreviewBox, std::min(box, std::max(width, height)));
  auto decoded = decode_reduced(media.fd.get(), media.path, box);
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

  const Size size = fit_within(width, height, box);
  auto png = encode_preview_png(resize_box(decoded->image, size.width, size.height));
  if (!png) return fail("Cannot create preview: " + png.error());
  return png;
}

// The cached file's bytes, or those of a newly made and published one.
Result<std::vector<std::uint8_t>> ensure_preview(std::string_view project_path, std::string_view relative,
                                                 std::uint32_t width, std::uint32_t height, bool regenerate,
                                                 std::uint32_t box, std::string* file_name) {
  MediaFolder folder(project_path);
  auto media = folder.open(relative);
  if (!media) return std::unexpected(media.error());
  auto name = preview_name(relative, media->info, width, height);
  if (!name) return std::unexpected(name.error());
  const std::string stored = rendition_file_name(*name, box);
  if (file_name) *file_name = stored;
  auto dir = folder.previews(true);
  if (!dir) return std::unexpected(dir.error());
  if (!*dir) return fail("Missing preview folder");
  const OpenFolder& previews = **dir;
  const stdfs::path target = previews.path / stored;

  // Read even when regenerating, so an unreadable cache entry fails either way.
  auto cached = read_preview(previews, stored);
  if (!cached) return std::unexpected(cached.error());
  if (*cached && !regenerate) return std::move(**cached);

  auto png = make_preview(relative, *media, width, height, *name, box);
  if (!png) return std::unexpected(png.error());

  auto staging = StagingFile::create_at(previews.fd.get(), previews.path);
  if (!staging) return fail("Cannot stage preview: " + staging.error());
  if (auto w = staging->write_all(std::as_bytes(std::span(*png))); !w)
    return fail("Cannot write preview: " + w.error());
  if (auto s = staging->sync(); !s) return fail("Cannot write preview: " + s.error());

  if (regenerate) {
    if (auto p = staging->publish_replace(target); !p) return fail("Cannot replace preview: " + p.error());
    return png;
  }
  auto published = staging->publish_no_replace(target);
  if (!published) return fail("Cannot publish preview: " + published.error());
  if (*published) return png;
  // Another call published the same preview first: answer with its file.
  auto theirs = read_preview(previews, stored);
  if (!theirs) return std::unexpected(theirs.error());
  if (!*theirs) return fail("Preview disappeared while saving");
  return std::move(**theirs);
}

}  // namespace

std::string rendition_file_name(std::string_view preview_file_name, std::uint32_t box) {
  if (box == kPreviewBox) return std::string(preview_file_name);
  // The same key with the box before the extension, so a rendition is never
  // stale under its own name either.
  std::string_view stem = preview_file_name.substr(0, preview_file_name.size() - 4);
  return std::string(stem) + "-" + std::to_string(box) + ".png";
}

bool is_rendition_file_name(std::string_view name) {
  constexpr std::size_t kDigits = 64;
  if (name.size() < kDigits + 4 || !name.ends_with(".png")) return false;
  for (std::size_t i = 0; i < kDigits; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  std::string_view rest = name.substr(kDigits, name.size() - kDigits - 4);
  return rest.empty() || rest == "-" + std::to_string(kDetailBox);
}

Result<std::string> thumbnail(std::string_view project_path, std::string_view relative, std::uint32_t width,
                              std::uint32_t height, bool regenerate) {
  auto png = ensure_preview(project_path, relative, width, height, regenerate, kPreviewBox, nullptr);
  if (!png) return std::unexpected(png.error());
  return data_url(*png);
}

Result<std::string> preview_file(std::string_view project_path, std::string_view relative, std::uint32_t width,
                                 std::uint32_t height, bool regenerate, std::uint32_t box) {
  std::string name;
  auto png = ensure_preview(project_path, relative, width, height, regenerate, box, &name);
  if (!png) return std::unexpected(png.error());
  return name;
}

}  // namespace qb
