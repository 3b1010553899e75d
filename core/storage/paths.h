#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "storage/fs.h"

namespace qb {

// Folders of a project, always derived from the absolute project file path.
Result<std::filesystem::path> project_dir(std::string_view project_path);

// The Media folder, created (one level, 0777 before the mask) when missing.
Result<std::filesystem::path> media_dir(std::string_view project_path);

// The preview folder inside Media. With create false, std::nullopt when it
// does not exist; with create true it is never std::nullopt.
Result<std::optional<std::filesystem::path>> preview_dir(std::string_view project_path, bool create);

// The absolute path of an existing regular media file named by a managed media path.
Result<std::filesystem::path> managed_path(std::string_view project_path, std::string_view relative);

// An open folder and its path, which messages show.
struct OpenFolder {
  fs::UniqueFd fd;
  std::filesystem::path path;
};

// An open media file with the metadata of what was opened.
struct MediaFile {
  fs::UniqueFd fd;
  fs::Info info;
  std::filesystem::path path;
};

// A project's Media folder for one call. The folder is opened once, on first
// use, without following a symbolic link in its place, and every file in it
// is opened relative to it without following links; the checks are made on
// what was opened. Another program swapping a name for a link between a
// check and a read therefore gets a refusal, never the link's target.
class MediaFolder {
 public:
  explicit MediaFolder(std::string_view project_path) : project_path_(project_path) {}

  // The media file a managed media path names, opened for reading, with the
  // messages of managed_path.
  Result<MediaFile> open(std::string_view relative);

  // The preview folder inside Media, opened, with the messages of
  // preview_dir; with create false, std::nullopt when it does not exist.
  Result<std::optional<OpenFolder>> previews(bool create);

 private:
  // 0 once the folder is open, else the negated errno of the failure and,
  // for a folder that is something else, -ENOTDIR.
  int ensure_open();

  std::string project_path_;
  std::optional<std::filesystem::path> dir_;
  OpenFolder media_;
  std::string project_error_;
};

}  // namespace qb
