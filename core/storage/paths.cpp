/*
 * Works out a project's folders from the text of its path and checks on disk that they are what
 * they should be. The free functions hand back paths, whereas MediaFolder opens Media once and
 * reaches files and previews relative to that descriptor. Both start from project_dir, which
 * touches no disk, and both refuse a link or file where a folder belongs. Calls in fs return 0 or
 * more on success and a negated errno on failure, which is turned into a message here.
 */
#include "storage/paths.h"

#include <fcntl.h>

#include <cerrno>

#include "document/validate.h"
#include "storage/fs.h"

namespace qb {
namespace {

constexpr char kMedia[] = "Media";
constexpr char kPreviews[] = ".quiltbox-previews";

// Drops trailing separators and "." components: neither names a component,
// so "/a/b/." is the folder b and "/." the root itself.
std::string_view without_tail(std::string_view path) {
  // Repeats because removing one kind of tail can expose the other: "/a/b/./" becomes "/a/b/.",
  // then "/a/b/", then "/a/b". A ".." is left as it stands.
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.size() >= 2 && path.ends_with("/.")) {
      path.remove_suffix(1);
      continue;
    }
    return path;
  }
}

}  // namespace

Result<std::filesystem::path> project_dir(std::string_view project_path) {
  if (project_path.empty() || project_path.front() != '/') return fail("Project path must be absolute");
  std::string_view rest = without_tail(project_path);
  if (rest.empty()) return fail("Project has no parent directory");
  // The cut can leave a new tail, so it is trimmed again: "/a//b//p.quiltbox" is cut to "/a//b/"
  // and gives "/a//b". The path starts with a slash, so rfind finds one.
  rest = without_tail(rest.substr(0, rest.rfind('/')));
  // For "/p.quiltbox" nothing is left in front of the slash, which stands for the root.
  if (rest.empty()) return std::filesystem::path("/");
  return std::filesystem::path(rest);
}

Result<std::filesystem::path> media_dir(std::string_view project_path) {
  auto dir = project_dir(project_path);
  if (!dir) return fail(dir.error());
  std::filesystem::path media = *dir / kMedia;
  fs::Info info;
  int rc = fs::inspect(media, &info);
  if (rc == -ENOENT) {
    rc = fs::make_dir(media, 0777);
    if (rc == 0) return media;
    if (rc != -EEXIST) return fail("Cannot create Media folder: " + fs::error_text(rc));
    // A concurrent call (another import into the same new project) made it
    // between the inspection and here: what is there now is checked as any
    // existing folder is.
    rc = fs::inspect(media, &info);
    // The name existed a moment ago and is gone again. The creation's own error is reported
    // instead of trying once more.
    if (rc == -ENOENT) return fail("Cannot create Media folder: " + fs::error_text(-EEXIST));
  }
  if (rc != 0) return fail("Cannot inspect Media folder: " + fs::error_text(rc));
  if (info.kind != fs::Kind::directory) return fail("Media must be a real directory, not a file or symlink");
  return media;
}

// Creates only the last level: if Media is missing, create fails with ENOENT instead of making
// both.
Result<std::optional<std::filesystem::path>> preview_dir(std::string_view project_path, bool create) {
  auto dir = project_dir(project_path);
  if (!dir) return fail(dir.error());
  std::filesystem::path previews = *dir / kMedia / kPreviews;
  if (create) {
    int rc = fs::make_dir(previews, 0777);
    if (rc != 0 && rc != -EEXIST) return fail("Cannot create preview folder: " + fs::error_text(rc));
  }
  fs::Info info;
  int rc = fs::inspect(previews, &info);
  // Absence is an ordinary answer only for a caller that did not ask for the folder. After a
  // creation it is a failure.
  if (rc == -ENOENT && !create) return std::optional<std::filesystem::path>();
  if (rc != 0) return fail("Cannot inspect preview folder: " + fs::error_text(rc));
  if (info.kind != fs::Kind::directory) {
    return fail("Preview folder must be a real directory, not a file or symlink");
  }
  return std::optional<std::filesystem::path>(std::move(previews));
}

Result<std::filesystem::path> managed_path(std::string_view project_path, std::string_view relative) {
  if (!valid_media_path(relative)) return fail("Invalid media path");
  auto dir = project_dir(project_path);
  if (!dir) return fail(dir.error());
  fs::Info info;
  int rc = fs::inspect(*dir / kMedia, &info);
  if (rc != 0) return fail("Cannot access Media folder: " + fs::error_text(rc));
  if (info.kind != fs::Kind::directory) return fail("Media must be a real directory");
  // The relative path already begins with Media, so it is joined to the project folder. An
  // absolute right-hand side would replace that folder altogether, which is why validation comes
  // first.
  std::filesystem::path file = *dir / std::filesystem::path(relative);
  rc = fs::inspect(file, &info);
  if (rc != 0) return fail("Missing media " + std::string(relative) + ": " + fs::error_text(rc));
  // The inspection does not follow links, so a link is refused even if its target is a regular
  // file in Media.
  if (info.kind != fs::Kind::regular) return fail("Media is not a regular file: " + std::string(relative));
  return file;
}

// A failure leaves the descriptor unset, so the next call tries again from the start.
int MediaFolder::ensure_open() {
  if (media_.fd.get() >= 0) return 0;
  auto dir = project_dir(project_path_);
  if (!dir) {
    // The -EINVAL only signals failure. The real message is kept in project_error_, which callers
    // must look at before they interpret the code.
    project_error_ = dir.error();
    return -EINVAL;
  }
  const std::filesystem::path media = *dir / kMedia;
  fs::Info info;
  int rc = fs::inspect(media, &info);
  if (rc != 0) return rc;
  if (info.kind != fs::Kind::directory) return -ENOTDIR;
  int fd = fs::open_dir(AT_FDCWD, media, false);
  // A folder swapped for a link or a file since the inspection.
  if (fd == -ELOOP) return -ENOTDIR;
  if (fd < 0) return fd;
  // dir_ and media_ are set together and only after success, so open may dereference dir_ once
  // this has returned 0.
  dir_ = *dir;
  media_ = OpenFolder{fs::UniqueFd(fd), media};
  return 0;
}

Result<MediaFile> MediaFolder::open(std::string_view relative) {
  if (!valid_media_path(relative)) return fail("Invalid media path");
  if (int rc = ensure_open(); rc != 0) {
    if (!project_error_.empty()) return fail(project_error_);
    if (rc == -ENOTDIR) return fail("Media must be a real directory");
    return fail("Cannot access Media folder: " + fs::error_text(rc));
  }
  // The path as written after "Media", so that a spelling such as
  // "Media/a.jpg/" is judged by the system exactly as the whole path was.
  std::string_view rest = relative.substr(relative.find('/'));
  while (rest.starts_with('/')) rest.remove_prefix(1);
  const std::string name(rest);
  const std::string shown(relative);

  fs::Info info;
  // Turns away folders, pipes and links before anything is opened. It is not the final word, since
  // the name can change before the open.
  int rc = fs::inspect_at(media_.fd.get(), name, &info);
  if (rc != 0) return fail("Missing media " + shown + ": " + fs::error_text(rc));
  if (info.kind != fs::Kind::regular) return fail("Media is not a regular file: " + shown);
  int fd = fs::open_read_at(media_.fd.get(), name);
  if (fd == -ELOOP) return fail("Media is not a regular file: " + shown);
  if (fd < 0) return fail("Missing media " + shown + ": " + fs::error_text(fd));
  MediaFile file{fs::UniqueFd(fd), {}, *dir_ / std::filesystem::path(relative)};
  // The size, times and kind are taken from the open descriptor, so they describe the file that
  // will be read even if the name was replaced meanwhile.
  rc = fs::inspect_fd(file.fd.get(), &file.info);
  if (rc != 0) return fail("Missing media " + shown + ": " + fs::error_text(rc));
  if (file.info.kind != fs::Kind::regular) return fail("Media is not a regular file: " + shown);
  return file;
}

Result<std::optional<OpenFolder>> MediaFolder::previews(bool create) {
  if (int rc = ensure_open(); rc != 0) {
    if (!project_error_.empty()) return fail(project_error_);
    if (create) return fail("Cannot create preview folder: " + fs::error_text(rc));
    // Without Media there can be no previews, so a caller that is only looking gets an empty
    // answer and not an error.
    if (rc == -ENOENT) return std::optional<OpenFolder>();
    return fail("Cannot inspect preview folder: " + fs::error_text(rc));
  }
  const int media = media_.fd.get();
  if (create) {
    int rc = fs::make_dir_at(media, kPreviews, 0777);
    if (rc != 0 && rc != -EEXIST) return fail("Cannot create preview folder: " + fs::error_text(rc));
  }
  fs::Info info;
  int rc = fs::inspect_at(media, kPreviews, &info);
  if (rc == -ENOENT && !create) return std::optional<OpenFolder>();
  if (rc != 0) return fail("Cannot inspect preview folder: " + fs::error_text(rc));
  constexpr char kNotReal[] = "Preview folder must be a real directory, not a file or symlink";
  if (info.kind != fs::Kind::directory) return fail(kNotReal);
  int fd = fs::open_dir(media, kPreviews, false);
  // The name passed the inspection but has changed since. Either code can come back for a link,
  // depending on the system, and both get the message of the check above.
  if (fd == -ELOOP || fd == -ENOTDIR) return fail(kNotReal);
  if (fd < 0) return fail("Cannot inspect preview folder: " + fs::error_text(fd));
  return std::optional<OpenFolder>(OpenFolder{fs::UniqueFd(fd), media_.path / kPreviews});
}

}  // namespace qb
