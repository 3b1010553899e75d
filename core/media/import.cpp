#include "media/import.h"

#include <algorithm>
#include <filesystem>

#include "document/validate.h"
#include "media/decode.h"
#include "media/format.h"
#include "media/utf8_lossy.h"
#include "storage/digest.h"
#include "storage/fs.h"
#include "storage/paths.h"
#include "storage/project_io.h"

namespace qb {

namespace {

namespace stdfs = std::filesystem;

Slot* find_slot(Project& project, const ImportTarget& target) {
  for (Layout& layout : project.layouts) {
    if (layout.id != target.layout_id) continue;
    for (Slot& slot : layout.slots)
      if (slot.id == target.slot_id) return &slot;
  }
  return nullptr;
}

// The file name a path ends in, by the platform's component rules: repeated
// and trailing separators and a "." after the first component do not count
// ("Media/a.jpg/" and "Media/a.jpg/." name a.jpg). None for a root, ".." or a
// lone ".".
std::optional<std::string_view> last_component(std::string_view path) {
  std::string_view last;
  bool first = true;
  while (!path.empty()) {
    const std::size_t cut = path.find('/');
    const std::string_view part = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
    if (part.empty() || (part == "." && !first)) continue;
    first = false;
    last = part;
  }
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

std::optional<std::string> source_name(std::string_view source) {
  const auto last = last_component(source);
  if (!last) return std::nullopt;
  return utf8_lossy(*last);
}

// Everything one call works on; `published` is what a failure must delete.
struct ImportRun {
  Project& project;
  const stdfs::path& media;
  std::vector<stdfs::path> published;
  std::optional<std::string> slot_photo;
};

// Where a photo's media file is and whether this call created it.
struct Copied {
  stdfs::path destination;
  bool created = false;
};

Result<Copied> copy_into_media(const stdfs::path& source, stdfs::path destination, const std::string& digest) {
  auto created = copy_new(source, destination, digest);
  if (!created) return std::unexpected(created.error());
  return Copied{std::move(destination), *created};
}

// Copies a photo that is not an asset yet and appends its asset. The decoded
// pixels only prove the photo readable and measure it, so they are dropped
// before the copy.
Result<Copied> add_new_photo(ImportRun& run, const std::string& source, const std::string& name,
                           const std::string& digest) {
  std::uint32_t width = 0, height = 0;
  {
    auto image = decode(source);
    if (!image) return fail(name + ": " + image.error());
    width = image->width;
    height = image->height;
  }
  auto format = recognise_format(source);
  if (!format) return fail("Cannot inspect image: " + format.error());
  if (*format == ImageFormat::unknown) return fail(name + ": unknown image format");
  const std::string_view extension = media_extension(*format);
  if (extension.empty()) return fail(name + ": unsupported image format");

  const std::string file_name = digest + "." + std::string(extension);
  auto copied = copy_into_media(source, run.media / file_name, digest);
  if (!copied) return copied;
  run.project.assets.push_back(Asset{digest, name, "Media/" + file_name, width, height});
  return copied;
}

// Restores a known photo's media file when it is missing and checks it
// against the digest when it is there; the asset stays as it is.
Result<Copied> check_known_photo(ImportRun& run, const std::string& source, const Asset& asset,
                               const std::string& digest) {
  const auto component = last_component(asset.path);
  if (!component) return fail("Invalid media path");
  return copy_into_media(source, run.media / *component, digest);
}

Result<void> import_source(ImportRun& run, const std::string& source, std::uint64_t index, std::uint64_t total,
                           bool targeted, const ImportProgressSink& progress) {
  auto name = source_name(source);
  if (!name) return fail("Image has no filename");

  fs::Info info;
  if (int rc = fs::inspect_target(source, &info); rc < 0)
    return fail("Cannot inspect " + *name + ": " + fs::error_text(rc));
  if (info.kind != fs::Kind::regular) return fail(*name + " is not a regular image file");

  auto digest = hash_file(source);
  if (!digest) return std::unexpected(digest.error());
  if (targeted) run.slot_photo = *digest;

  // Assets added earlier in this call are searched too, so a photo listed
  // twice is stored once.
  const auto& assets = run.project.assets;
  auto known = std::ranges::find(assets, *digest, &Asset::id);
  auto copied = known != assets.end() ? check_known_photo(run, source, *known, *digest)
                                      : add_new_photo(run, source, *name, *digest);
  if (!copied) return std::unexpected(copied.error());
  if (copied->created) run.published.push_back(copied->destination);

  if (auto sent = progress(index, total, *name); !sent)
    return fail("Cannot report import progress: " + sent.error());
  return {};
}

Result<void> import_all(ImportRun& run, std::string_view project_path, const std::vector<std::string>& sources,
                        const std::optional<ImportTarget>& target, const ImportProgressSink& progress) {
  for (std::size_t i = 0; i < sources.size(); ++i) {
    auto done = import_source(run, sources[i], i + 1, sources.size(), target.has_value(), progress);
    if (!done) return done;
  }
  if (target) {
    Slot* slot = find_slot(run.project, *target);
    if (!slot) return fail("The target slot no longer exists");
    if (!run.slot_photo) return fail("No image was imported");
    slot->asset_id = *run.slot_photo;
    slot->rotation = 0;
    slot->zoom = 1;
    slot->pan_x = 0;
    slot->pan_y = 0;
  }
  return write(project_path, run.project);
}

}  // namespace

Result<Project> import_with_progress(std::string_view project_path, Project project,
                                     const std::vector<std::string>& sources,
                                     const std::optional<ImportTarget>& target,
                                     const ImportProgressSink& progress) {
  if (auto valid = validate(project); !valid) return std::unexpected(valid.error());
  if (target) {
    if (sources.size() != 1) return fail("Drop one image at a time onto a slot");
    if (!find_slot(project, *target)) return fail("The target slot no longer exists");
  }
  auto media = media_dir(project_path);
  if (!media) return std::unexpected(media.error());

  ImportRun run{project, *media, {}, std::nullopt};
  if (auto done = import_all(run, project_path, sources, target, progress); !done)
    return fail(rollback(run.published, done.error()));
  return project;
}

}  // namespace qb
