#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "storage/fs.h"

namespace qb {

// A file written under a ".tmp" + 6 random characters name beside its final
// place and published by rename. Failures carry the system's error text only;
// callers put their own message in front. The destructor deletes the staging
// file unless it was published.
class StagingFile {
 public:
  // Creates the staging file exclusively with 0600 inside `dir`. Publishing
  // gives it 0666 less the user's umask just before the rename.
  static Result<StagingFile> create(const std::filesystem::path& dir);
  // The same inside an open folder, which the staging file keeps open for
  // itself: it is written, published and deleted there whatever becomes of
  // the folder's path meanwhile. `dir_path` is the folder's path.
  static Result<StagingFile> create_at(int dir, const std::filesystem::path& dir_path);

  StagingFile(StagingFile&& other) noexcept;
  StagingFile& operator=(StagingFile&& other) noexcept;
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;
  ~StagingFile();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  Result<void> write_all(std::span<const std::byte> data);
  // Data sync (the full-flush control on macOS); closes nothing.
  Result<void> sync();
  // Closes and renames over `final_path`, atomically replacing what is there,
  // then syncs the folder so that the rename survives a power cut. A failing
  // folder sync is reported although the file is in place, complete.
  // A staging file made by create_at takes the final path's last component
  // as a name in its folder.
  Result<void> publish_replace(const std::filesystem::path& final_path);
  // Closes and renames to `final_path` only if nothing is there, then syncs
  // the folder. Answers false (and deletes the staging file) when the name
  // already exists. When the folder sync fails the new file is removed again.
  Result<bool> publish_no_replace(const std::filesystem::path& final_path);
  // Deletes the staging file now; failures are not reported.
  void discard();

 private:
  StagingFile(int fd, std::filesystem::path path, int dir = -1) : fd_(fd), dir_(dir), path_(std::move(path)) {}
  int rename_to(const std::filesystem::path& final_path, bool replace);
  int open_folder(fs::UniqueFd& folder) const;
  int make_public();
  int fd_ = -1;
  int dir_ = -1;  // the folder when made by create_at, owned
  std::filesystem::path path_;
};

// Whether `name` has the form of a staging file's name.
bool is_staging_name(std::string_view name);

// A staging file left this long was abandoned: its writer died before it
// could publish or delete it. Live ones are written to within seconds.
inline constexpr std::int64_t kStaleStagingSeconds = 60 * 60;

// Deletes this program's abandoned staging files directly inside `dir`: by
// their name, owner, permissions and age, never any other file.
void remove_stale_staging(const std::filesystem::path& dir);

}  // namespace qb
