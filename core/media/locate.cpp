#include "media/locate.h"

#include <algorithm>
#include <filesystem>

#include "common/utf8.h"
#include "document/validate.h"
#include "media/import_ahead.h"
#include "storage/digest.h"
#include "storage/fs.h"
#include "storage/paths.h"
#include "storage/project_io.h"

namespace qb {

Result<bool> locate_media(std::string_view project_path, const Project& project, std::string_view asset_id,
                          const std::string& source) {
  if (auto valid = validate(project); !valid) return std::unexpected(valid.error());
  const auto asset = std::ranges::find(project.assets, asset_id, &Asset::id);
  if (asset == project.assets.end()) return fail("The photo is no longer in the project");
  const auto component = importing::last_component(asset->path);
  if (!component) return fail("Invalid media path");
  const std::string media_name(*component);

  const auto last = importing::last_component(source);
  if (!last) return fail("Image has no filename");
  const std::string name = utf8_lossy(*last);
  fs::Info info;
  if (int rc = fs::inspect_target(source, &info); rc < 0)
    return fail("Cannot inspect " + name + ": " + fs::error_text(rc));
  if (info.kind != fs::Kind::regular) return fail(name + " is not a regular image file");
  // Opening does not wait for a writer, and what was opened is checked again,
  // so a name swapped for a pipe or a device meanwhile is refused before the
  // first read rather than read.
  int fd = fs::open_read(source);
  if (fd < 0) return fail("Cannot open image: " + fs::error_text(fd));
  MediaFile file{fs::UniqueFd(fd), {}, source};
  if (int rc = fs::inspect_fd(file.fd.get(), &file.info); rc < 0)
    return fail("Cannot inspect " + name + ": " + fs::error_text(rc));
  if (file.info.kind != fs::Kind::regular) return fail(name + " is not a regular image file");

  auto digest = hash_open_file(file.fd.get());
  if (!digest) return std::unexpected(digest.error());
  if (*digest != asset->id) return fail(name + " is not the photo this slot used: its content differs.");

  auto media = media_dir(project_path);
  if (!media) return std::unexpected(media.error());
  const std::filesystem::path destination = *media / media_name;
  auto copied = copy_new(file, destination, asset->id);
  if (copied) return *copied;
  // The same photo published there by someone else between the look at the
  // destination and the rename is what was asked for.
  if (auto there = inspect_destination(destination, asset->id); there && *there == MediaDestination::same) return false;
  return std::unexpected(copied.error());
}

}  // namespace qb
