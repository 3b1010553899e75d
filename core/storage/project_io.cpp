#include "storage/project_io.h"

#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <exception>
#include <memory>

#include "document/project_json.h"
#include "document/validate.h"
#include "storage/digest.h"
#include "storage/fs.h"
#include "storage/paths.h"
#include "storage/staging.h"

namespace qb {
namespace {

// Checked when reading and when writing, so a document too large to be opened again is not saved.
constexpr std::size_t kMaxProjectBytes = 16 * 1024 * 1024;
constexpr std::size_t kCopyChunk = 64 * 1024;

// The path's components as written, with empty and "." components gone, so
// that spellings of one folder compare equal without asking the disk.
std::vector<std::string_view> components(const std::string& path) {
  std::vector<std::string_view> out;
  std::string_view rest = path;
  // "/a//b/." splits into "", "a", "", "b" and ".", which leaves a and b. The parts are views into
  // the given string, which must outlive them.
  while (!rest.empty()) {
    std::size_t cut = rest.find('/');
    std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (!part.empty() && part != ".") out.push_back(part);
  }
  return out;
}

// This compares text: ".." is not resolved and links are not followed. A folder reached through a
// link can therefore count as a different one; the copy then finds the same photos at the
// destination and creates nothing.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a.native()) == components(b.native());
}

// Copies every byte of `fd` into the staging file; the error text on failure.
Result<void> copy_bytes(int fd, StagingFile& staging) {
  auto buffer = std::make_unique<std::byte[]>(kCopyChunk);
  for (;;) {
    ssize_t n = fs::read_some(fd, buffer.get(), kCopyChunk);
    if (n < 0) return fail(fs::error_text(static_cast<int>(n)));
    if (n == 0) return {};
    // Just the n bytes of this read are passed on, because a read may fill less than the whole
    // buffer.
    auto written = staging.write_all({buffer.get(), static_cast<std::size_t>(n)});
    if (!written) return written;
  }
}

// Copies the photos and their cached previews into the new folder; every file
// this creates is appended to `created`.
Result<void> copy_phase(std::string_view old_path, std::string_view new_path, const Project& project,
                        const std::filesystem::path& new_media, std::vector<std::filesystem::path>& created) {
  MediaFolder old_media(old_path);
  // The outer level tells whether the preview folder has been looked for yet, the inner one
  // whether it exists. A project without previews is thus asked about once and not again for each
  // photo.
  std::optional<std::optional<OpenFolder>> old_previews;
  for (const Asset& asset : project.assets) {
    auto source = old_media.open(asset.path);
    if (!source) return fail(source.error());
    // Looked for once the Media folder is known to be a real one.
    if (!old_previews) {
      auto found = old_media.previews(false);
      if (!found) return fail(found.error());
      old_previews = std::move(*found);
    }
    // valid_media_path guarantees exactly "Media" and one file name.
    std::filesystem::path target = new_media / std::string(components(asset.path).back());
    // The digest and the copy use the same descriptor, so replacing the file under its name in
    // between does not mix two photos.
    auto digest = hash_open_file(source->fd.get());
    if (!digest) return fail(digest.error());
    auto made = copy_new(*source, target, *digest);
    if (!made) return fail(made.error());
    // A file that was already there with the same content is left out of the list, or a later
    // rollback would delete something this save did not make.
    if (*made) created.push_back(target);

    if (!*old_previews) continue;
    auto old_name = preview_name(asset.path, source->info, asset.width, asset.height);
    if (!old_name) return fail(old_name.error());
    const OpenFolder& previews = **old_previews;
    std::filesystem::path old_preview = previews.path / *old_name;
    auto cached = read_preview(previews, *old_name);
    if (!cached) return fail(cached.error());
    // The result only tells whether there is a cached preview to carry over; the copy below reads
    // the file through a descriptor of its own. A photo without one is simply skipped.
    if (!*cached) continue;
    // Asked for only when there is a preview to copy, so a project without previews gets no empty
    // folder. On later turns the existing folder is accepted.
    auto new_previews = preview_dir(new_path, true);
    if (!new_previews) return fail(new_previews.error());
    // The copy is a different file with its own modification time, so its
    // preview goes under the name computed from the copy.
    auto new_name = preview_name(asset.path, target, asset.width, asset.height);
    if (!new_name) return fail(new_name.error());
    std::filesystem::path new_preview = **new_previews / *new_name;
    int preview_fd = fs::open_read_at(previews.fd.get(), *old_name);
    if (preview_fd < 0) return fail("Cannot open image: " + fs::error_text(preview_fd));
    MediaFile old_file{fs::UniqueFd(preview_fd), {}, old_preview};
    auto preview_digest = hash_open_file(old_file.fd.get());
    if (!preview_digest) return fail(preview_digest.error());
    auto preview_made = copy_new(old_file, new_preview, *preview_digest);
    if (!preview_made) return fail(preview_made.error());
    if (*preview_made) created.push_back(new_preview);
  }
  // The document comes last, so that it does not appear in the new folder before the photos it
  // refers to.
  return write(new_path, project);
}

}  // namespace

Result<Project> read(std::string_view project_path) {
  auto dir = project_dir(project_path);
  if (!dir) return fail(dir.error());
  int fd = fs::open_read(std::filesystem::path(project_path));
  if (fd < 0) return fail("Cannot open project: " + fs::error_text(fd));
  std::string bytes;
  {
    fs::UniqueFd file(fd);
    // A named pipe or a device could hold the read for as long as its other
    // end likes; a folder is left to fail in the read, as it always has.
    fs::Info info;
    const int inspected = fs::inspect_fd(file.get(), &info);
    if (inspected < 0) return fail("Cannot open project: " + fs::error_text(inspected));
    if (info.kind != fs::Kind::regular && info.kind != fs::Kind::directory) {
      return fail("Cannot open project: not a regular file");
    }
    // One byte past the limit is enough to know the file is too large,
    // without reading (or holding) any more of it.
    bytes.resize(kMaxProjectBytes + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      ssize_t n = fs::read_some(file.get(), bytes.data() + filled, bytes.size() - filled);
      if (n < 0) return fail("Cannot read project: " + fs::error_text(static_cast<int>(n)));
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
  }
  if (bytes.size() > kMaxProjectBytes) return fail("Project exceeds 16 MiB");
  auto project = decode_project_file(bytes);
  if (!project) return fail("Invalid project: " + project.error());
  auto valid = validate(*project);
  if (!valid) return fail(valid.error());
  remove_stale_staging_files(project_path);
  return project;
}

void remove_stale_staging_files(std::string_view project_path) {
  auto dir = project_dir(project_path);
  if (!dir) return;
  remove_stale_staging(*dir);
  remove_stale_staging(*dir / "Media");
  remove_stale_staging(*dir / "Media" / ".quiltbox-previews");
}

Result<void> write(std::string_view project_path, const Project& project) {
  auto valid = validate(project);
  if (!valid) return valid;
  auto dir = project_dir(project_path);
  if (!dir) return fail(dir.error());
  // Judged on the components as written, so that a "." after Media does not
  // slip a project file into the Media folder.
  auto parts = components(dir->native());
  // The last component is compared, so "/a/Media/." is refused like "/a/Media", while a project in
  // "/a/Media/sub" is let through.
  if (!parts.empty() && parts.back() == "Media") return fail("Cannot save a project inside a Media folder");
  std::string text;
  try {
    text = encode_project_file(project);
  } catch (const std::exception& e) {
    return fail(std::string("Cannot serialize project: ") + e.what());
  }
  if (text.size() > kMaxProjectBytes) return fail("Project exceeds 16 MiB");
  // The new text goes to a staging file first. The project path is not touched until the write and
  // the sync have both succeeded, so a failure up to that point leaves the earlier document as it
  // was.
  auto staging = StagingFile::create(*dir);
  if (!staging) return fail("Cannot stage project: " + staging.error());
  auto written = staging->write_all(std::as_bytes(std::span(text)));
  // The sync runs only after a complete write, and its result takes over the variable, so the one
  // check below covers both steps.
  if (written) written = staging->sync();
  if (!written) return fail("Cannot write project: " + written.error());
  auto published = staging->publish_replace(std::filesystem::path(project_path));
  if (!published) return fail("Cannot publish project: " + published.error());
  return {};
}

Result<void> save_as(std::string_view old_path, std::string_view new_path, const Project& project) {
  auto valid = validate(project);
  if (!valid) return valid;
  auto old_dir = project_dir(old_path);
  if (!old_dir) return fail(old_dir.error());
  auto new_dir = project_dir(new_path);
  if (!new_dir) return fail(new_dir.error());
  // In the same folder the photos are already where the new document expects them, so the document
  // alone is written.
  if (same_folder(*old_dir, *new_dir)) return write(new_path, project);
  auto new_media = media_dir(new_path);
  if (!new_media) return fail(new_media.error());
  std::vector<std::filesystem::path> created;
  auto copied = copy_phase(old_path, new_path, project, *new_media, created);
  // write can report a failure although the new document is already in place. Deleting the copied
  // photos would then leave that document pointing at nothing, so they are kept and the error is
  // still returned.
  if (!copied && holds_document(new_path, project)) return copied;
  if (!copied) return fail(rollback(created, copied.error()));
  return {};
}

namespace {

// The folder a copy is published in, opened without following a link in its
// place; for a preview folder its Media folder is opened the same way first.
int open_destination_folder(const std::filesystem::path& folder) {
  // Refusing links applies to the last component of a path only. Opening Media first and the
  // preview folder relative to it puts both names under that rule; opening the whole path at once
  // would follow a link standing in for Media.
  if (folder.filename() != ".quiltbox-previews") return fs::open_dir(AT_FDCWD, folder, false);
  int media = fs::open_dir(AT_FDCWD, folder.parent_path(), false);
  if (media < 0) return media;
  // Media is closed on return; the preview folder's own descriptor stays valid without it.
  fs::UniqueFd parent(media);
  return fs::open_dir(parent.get(), folder.filename(), false);
}

// What a copy reads: a descriptor (or a negated errno) and whether the copy
// closes it.
struct Source {
  int fd;
  bool owned;
};

Result<StagingFile> stage_opened(const std::function<Source()>& open_source, const std::filesystem::path& folder,
                                 std::string_view expected_digest) {
  int dir_fd = open_destination_folder(folder);
  if (dir_fd < 0) return fail("Cannot stage image: " + fs::error_text(dir_fd));
  fs::UniqueFd dir(dir_fd);
  auto staging = StagingFile::create_at(dir.get(), folder);
  if (!staging) return fail("Cannot stage image: " + staging.error());
  // The source is opened after the destination folder and the staging file are ready, so trouble
  // there is reported without touching the source.
  const Source source = open_source();
  if (source.fd < 0) return fail("Cannot open image: " + fs::error_text(source.fd));
  {
    // A borrowed descriptor is replaced by -1 here, so leaving the block closes nothing and the
    // MediaFile keeps its file.
    fs::UniqueFd owned(source.owned ? source.fd : -1);
    auto copied = copy_bytes(source.fd, *staging);
    if (!copied) return fail("Cannot copy image: " + copied.error());
  }
  auto synced = staging->sync();
  if (!synced) return fail("Cannot flush image: " + synced.error());
  // The digest is taken from the bytes that reached the disk, so a source
  // that changed mid-copy (or a bad read) never gets published.
  int staged_fd = fs::open_read_at(dir.get(), staging->path().filename().string());
  if (staged_fd < 0) return fail("Cannot open image: " + fs::error_text(staged_fd));
  fs::UniqueFd staged(staged_fd);
  auto digest = hash_open_file(staged.get());
  if (!digest) return fail(digest.error());
  if (*digest != expected_digest) return fail("Image changed while copying");
  return staging;
}

// False means the destination already holds these bytes and nothing was written, true that a new
// file was created. Callers rely on the difference to know which files they may delete again.
Result<bool> copy_with(const std::function<Result<StagingFile>()>& stage, const std::filesystem::path& destination,
                       std::string_view expected_digest) {
  auto there = inspect_destination(destination, expected_digest);
  if (!there) return fail(there.error());
  if (*there == MediaDestination::same) return false;
  // inspect_destination reports a destination without a folder part as missing, so it has to be
  // refused here before staging.
  if (destination.parent_path().empty()) return fail("Missing destination folder");
  auto staged = stage();
  if (!staged) return fail(staged.error());
  if (auto published = publish_copy(std::move(*staged), destination); !published) return fail(published.error());
  return true;
}

}  // namespace

Result<MediaDestination> inspect_destination(const std::filesystem::path& destination,
                                             std::string_view expected_digest) {
  const std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) return MediaDestination::missing;
  int dir_fd = open_destination_folder(folder);
  // A missing folder is found when the staging file cannot be made in it;
  // anything else in the way, when the destination is looked at.
  if (dir_fd == -ENOENT) return MediaDestination::missing;
  if (dir_fd < 0) return fail("Cannot inspect media destination: " + fs::error_text(dir_fd));
  fs::UniqueFd dir(dir_fd);
  const std::string name = destination.filename().string();
  fs::Info info;
  int rc = fs::inspect_at(dir.get(), name, &info);
  if (rc == 0) {
    if (info.kind != fs::Kind::regular) return fail("Media destination is not a regular file: " + destination.string());
    int existing_fd = fs::open_read_at(dir.get(), name);
    // The name was a regular file when inspected and has become a link since; it gets the same
    // message as a link found at once.
    if (existing_fd == -ELOOP) return fail("Media destination is not a regular file: " + destination.string());
    if (existing_fd < 0) return fail("Cannot open image: " + fs::error_text(existing_fd));
    fs::UniqueFd existing_file(existing_fd);
    auto existing = hash_open_file(existing_file.get());
    if (!existing) return fail(existing.error());
    // Equal content makes repeating a copy harmless. Different content under the same name is a
    // conflict and is not overwritten.
    if (*existing == expected_digest) return MediaDestination::same;
    return fail("Media filename conflict: " + destination.string());
  }
  if (rc != -ENOENT) return fail("Cannot inspect media destination: " + fs::error_text(rc));
  return MediaDestination::missing;
}

Result<StagingFile> stage_copy(const std::filesystem::path& source, const std::filesystem::path& folder,
                               std::string_view expected_digest) {
  return stage_opened([&] { return Source{fs::open_read(source), true}; }, folder, expected_digest);
}

Result<StagingFile> stage_copy(const MediaFile& source, const std::filesystem::path& folder,
                               std::string_view expected_digest) {
  // The copy reads the open file again from its start.
  return stage_opened(
      [&] {
        // Computing the digest may have left the position at the end of the file, and copying from
        // there would give an empty file. A failed seek is handed on as a negative descriptor,
        // which stage_opened reports as an open error.
        const std::int64_t at = fs::seek(source.fd.get(), 0, SEEK_SET);
        return Source{at < 0 ? static_cast<int>(at) : source.fd.get(), false};
      },
      folder, expected_digest);
}

Result<void> publish_copy(StagingFile staged, const std::filesystem::path& destination) {
  auto published = staged.publish_no_replace(destination);
  if (!published) return fail("Cannot publish image: " + published.error());
  // The name was free when inspect_destination looked, but another program may have taken it
  // since. That file is kept and the copy fails with "File exists".
  if (!*published) return fail("Cannot publish image: " + fs::error_text(EEXIST));
  return {};
}

Result<bool> copy_new(const std::filesystem::path& source, const std::filesystem::path& destination,
                      std::string_view expected_digest) {
  return copy_with([&] { return stage_copy(source, destination.parent_path(), expected_digest); }, destination,
                   expected_digest);
}

Result<bool> copy_new(const MediaFile& source, const std::filesystem::path& destination,
                      std::string_view expected_digest) {
  return copy_with([&] { return stage_copy(source, destination.parent_path(), expected_digest); }, destination,
                   expected_digest);
}

bool holds_document(std::string_view project_path, const Project& project) {
  std::string expected;
  try {
    expected = encode_project_file(project);
  } catch (const std::exception&) {
    // A project that cannot be encoded cannot have been written either, so the answer is no.
    return false;
  }
  int fd = fs::open_read(std::filesystem::path(project_path));
  if (fd < 0) return false;
  fs::UniqueFd file(fd);
  // One byte more than expected shows up a longer file: with 100 bytes expected and 150 on disk,
  // 101 are read and the comparison fails. Without it, a file that merely begins with the document
  // would match.
  std::string bytes(expected.size() + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = fs::read_some(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes == expected;
}

std::string rollback(const std::vector<std::filesystem::path>& created, std::string message) {
  std::string failures;
  for (const auto& path : created) {
    // A failed deletion does not stop the loop, so the remaining files are still removed.
    int rc = fs::unlink(path);
    if (rc == 0) continue;
    if (!failures.empty()) failures += ", ";
    failures += path.string() + ": " + fs::error_text(rc);
  }
  if (failures.empty()) return message;
  // The original error stays in front, followed for example by "; cleanup failed: /n/Media/a.jpg:
  // Permission denied", so the user learns the cause as well as which files were left behind.
  return message + "; cleanup failed: " + failures;
}

}  // namespace qb
