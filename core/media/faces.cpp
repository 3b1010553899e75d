/*
 * Turns a photo into a short JSON answer giving its faces and its most striking part. An answer
 * kept in the preview folder is returned if it passes the shape check; failing that, the detector
 * runs on the cached preview, and its result is serialised, staged, synced and published under a
 * name derived from the preview's. Writer and checker must agree: what faces_json emits has to
 * pass well_formed, or kept answers would be found again on each call.
 */
#include "media/faces.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "media/decode.h"
#include "media/preview.h"
#include "storage/digest.h"
#include "storage/fs.h"
#include "storage/paths.h"
#include "storage/staging.h"

namespace qb {

namespace {

void append_fraction(std::string& out, double v) {
  std::array<char, 32> buf{};
  // A box reaching past the picture's edge is cut to the range that well_formed accepts, so 1.5 is
  // written as 1.0000.
  v = std::clamp(v, 0.0, 1.0);
  // Unlike printf, to_chars ignores the locale, so the decimal sign stays a point and the JSON
  // stays valid.
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, 4);
  out.append(buf.data(), ec == std::errc{} ? end : buf.data());
}

void append_box(std::string& out, const PhotoBox& b) {
  out += '[';
  append_fraction(out, b.x);
  out += ',';
  append_fraction(out, b.y);
  out += ',';
  append_fraction(out, b.w);
  out += ',';
  append_fraction(out, b.h);
  out += ']';
}

// A kept answer is used only when it has exactly the shape faces_json gives;
// anything else is found again.
bool well_formed(std::span<const std::uint8_t> bytes) {
  // With exceptions turned off, bad input gives a discarded value, which is not an object and so
  // fails the next test.
  const auto doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!doc.is_object() || doc.size() != 2 || !doc.contains("faces") || !doc.contains("salient")) return false;
  auto box_ok = [](const nlohmann::json& b) {
    if (!b.is_array() || b.size() != 4) return false;
    return std::all_of(b.begin(), b.end(), [](const nlohmann::json& v) {
      return v.is_number() && v.get<double>() >= 0 && v.get<double>() <= 1;
    });
  };
  // Indexing a const object needs the key to exist, which the contains checks above ensure.
  const auto& faces = doc["faces"];
  // The array test matters because an empty object would pass all_of; an empty array is fine and
  // means no faces.
  return faces.is_array() && std::all_of(faces.begin(), faces.end(), box_ok) && box_ok(doc["salient"]);
}

// The name must end in ".png", as the last four characters are cut unchecked: "a.png" gives
// "a.faces.json".
std::string faces_file_name(const std::string& preview) {
  return preview.substr(0, preview.size() - std::string_view(".png").size()) + ".faces.json";
}

}  // namespace

std::string faces_json(const FaceFinding& finding) {
  std::string out = "{\"faces\":[";
  for (std::size_t i = 0; i < finding.faces.size(); ++i) {
    if (i) out += ',';
    append_box(out, finding.faces[i]);
  }
  out += "],\"salient\":";
  append_box(out, finding.salient);
  return out + "}";
}

Result<std::string> photo_faces(std::string_view project_path, std::string_view relative, std::uint32_t width,
                                std::uint32_t height) {
  MediaFolder folder(project_path);
  auto media = folder.open(relative);
  if (!media) return std::unexpected(media.error());
  auto name = preview_name(relative, media->info, width, height);
  if (!name) return std::unexpected(name.error());
  auto dir = folder.previews(true);
  if (!dir) return std::unexpected(dir.error());
  if (!*dir) return fail("Missing preview folder");
  const OpenFolder& previews = **dir;
  const std::string kept_name = faces_file_name(*name);

  auto kept = read_preview(previews, kept_name);
  if (!kept) return std::unexpected(kept.error());
  // The kept bytes go back as they are, without being written out anew.
  if (*kept && well_formed(**kept)) return std::string((*kept)->begin(), (*kept)->end());

  // Faces are found on the preview the page shows, made now if need be.
  auto cached = read_preview(previews, *name);
  if (!cached) return std::unexpected(cached.error());
  // The bytes read only tell whether a preview exists; the picture is opened by name below, so
  // preview_file must get the same path and size as preview_name did.
  if (!*cached) {
    auto made = preview_file(project_path, relative, width, height, false, kPreviewBox);
    if (!made) return std::unexpected(made.error());
  }
  fs::UniqueFd fd(fs::open_read_at(previews.fd.get(), *name));
  if (fd.get() < 0) return fail("Cannot read preview " + (previews.path / *name).string() + ": " + fs::error_text(fd.get()));
  auto preview = decode(fd.get(), previews.path / *name);
  if (!preview) return std::unexpected(preview.error());
  auto finding = find_faces(*preview);
  if (!finding) return std::unexpected(finding.error());
  std::string text = faces_json(*finding);

  auto staging = StagingFile::create_at(previews.fd.get(), previews.path);
  if (!staging) return fail("Cannot stage faces: " + staging.error());
  if (auto w = staging->write_all(std::as_bytes(std::span(text))); !w) return fail("Cannot write faces: " + w.error());
  // Syncing comes before publishing, so that the final name does not appear ahead of its contents.
  if (auto s = staging->sync(); !s) return fail("Cannot write faces: " + s.error());
  // A malformed kept file is replaced; two calls finding the same faces at
  // once write the same text, so whichever lands is right.
  if (auto p = staging->publish_replace(previews.path / kept_name); !p) return fail("Cannot save faces: " + p.error());
  return text;
}

}  // namespace qb
