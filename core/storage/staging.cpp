#include "storage/staging.h"

#include <fcntl.h>

#include <cerrno>
#include <random>
#include <utility>

#include "storage/fs.h"

namespace qb {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// A taken name is drawn again; this many collisions in a row means something
// other than chance is producing the names, and waiting longer will not help.
constexpr int kMaxAttempts = 1000;

std::string staging_name() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, sizeof(kAlphabet) - 2);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name += kAlphabet[pick(engine)];
  return name;
}

}  // namespace

Result<StagingFile> StagingFile::create(const std::filesystem::path& dir) {
  int rc = -EEXIST;
  for (int attempt = 0; attempt < kMaxAttempts && rc == -EEXIST; ++attempt) {
    std::filesystem::path path = dir / staging_name();
    rc = fs::create_exclusive(path, 0600);
    if (rc >= 0) return StagingFile(rc, std::move(path));
  }
  return fail(fs::error_text(rc));
}

Result<StagingFile> StagingFile::create_at(int dir, const std::filesystem::path& dir_path) {
  int own = fs::open_dir(dir, ".", true);
  if (own < 0) return fail(fs::error_text(own));
  int rc = -EEXIST;
  for (int attempt = 0; attempt < kMaxAttempts && rc == -EEXIST; ++attempt) {
    const std::string name = staging_name();
    rc = fs::create_exclusive_at(own, name, 0600);
    if (rc >= 0) return StagingFile(rc, dir_path / name, own);
  }
  fs::close(own);
  return fail(fs::error_text(rc));
}

StagingFile::StagingFile(StagingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), dir_(std::exchange(other.dir_, -1)), path_(std::move(other.path_)) {
  other.path_.clear();
}

StagingFile& StagingFile::operator=(StagingFile&& other) noexcept {
  if (this != &other) {
    discard();
    if (dir_ >= 0) fs::close(dir_);
    fd_ = std::exchange(other.fd_, -1);
    dir_ = std::exchange(other.dir_, -1);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

StagingFile::~StagingFile() {
  discard();
  if (dir_ >= 0) fs::close(std::exchange(dir_, -1));
}

int StagingFile::rename_to(const std::filesystem::path& final_path, bool replace) {
  if (dir_ < 0) return replace ? fs::rename_replace(path_, final_path) : fs::rename_no_replace(path_, final_path);
  const std::string from = path_.filename().string();
  const std::string to = final_path.filename().string();
  return replace ? fs::rename_replace_at(dir_, from, to) : fs::rename_no_replace_at(dir_, from, to);
}

// Until its folder is synced, a power cut can lose the rename even though
// the file's data is on the disk. A staging file made by create_at has its
// folder open already; one made by path opens it here.
int StagingFile::open_folder(fs::UniqueFd& folder) const {
  if (dir_ >= 0) return 0;
  int fd = fs::open_dir(AT_FDCWD, path_.parent_path().empty() ? "." : path_.parent_path(), true);
  if (fd < 0) return fd;
  folder = fs::UniqueFd(fd);
  return 0;
}

// The file is private while it is written and takes the user's usual mode
// before the rename, so that no one sees it under its final name with
// either mode but the one it keeps.
int StagingFile::make_public() {
  if (fd_ < 0) return 0;
  return fs::set_published_mode(fd_);
}

Result<void> StagingFile::write_all(std::span<const std::byte> data) {
  if (fd_ < 0) return fail(fs::error_text(EBADF));
  int rc = fs::write_all(fd_, data.data(), data.size());
  if (rc != 0) return fail(fs::error_text(rc));
  return {};
}

Result<void> StagingFile::sync() {
  if (fd_ < 0) return fail(fs::error_text(EBADF));
  int rc = fs::data_sync(fd_);
  if (rc != 0) return fail(fs::error_text(rc));
  return {};
}

Result<void> StagingFile::publish_replace(const std::filesystem::path& final_path) {
  if (path_.empty()) return fail(fs::error_text(EBADF));
  int rc = make_public();
  // A failing close can mean that written data was lost (network file
  // systems report late), so it counts as a failed publish.
  if (rc == 0 && fd_ >= 0) rc = fs::close(std::exchange(fd_, -1));
  // The folder is opened before the rename, so that nothing but the sync
  // itself can fail once the file is in place.
  fs::UniqueFd folder;
  if (rc == 0) rc = open_folder(folder);
  if (rc == 0) rc = rename_to(final_path, true);
  if (rc != 0) {
    discard();
    return fail(fs::error_text(rc));
  }
  rc = fs::sync_dir(dir_ >= 0 ? dir_ : folder.get());
  path_.clear();
  if (rc != 0) return fail(fs::error_text(rc));
  return {};
}

Result<bool> StagingFile::publish_no_replace(const std::filesystem::path& final_path) {
  if (path_.empty()) return fail(fs::error_text(EBADF));
  int rc = make_public();
  if (rc == 0 && fd_ >= 0) rc = fs::close(std::exchange(fd_, -1));
  fs::UniqueFd folder;
  if (rc == 0) rc = open_folder(folder);
  if (rc == 0) rc = rename_to(final_path, false);
  if (rc == -EEXIST) {
    discard();
    return false;
  }
  if (rc != 0) {
    discard();
    return fail(fs::error_text(rc));
  }
  rc = fs::sync_dir(dir_ >= 0 ? dir_ : folder.get());
  path_.clear();
  if (rc != 0) {
    // Nothing could have taken the new name for its own yet, and a caller
    // told of a failure deletes only what it knows it made: the file goes.
    if (dir_ >= 0) {
      fs::unlink_at(dir_, final_path.filename().string());
    } else {
      fs::unlink(final_path);
    }
    return fail(fs::error_text(rc));
  }
  return true;
}

void StagingFile::discard() {
  if (fd_ >= 0) fs::close(std::exchange(fd_, -1));
  if (!path_.empty()) {
    if (dir_ >= 0) {
      fs::unlink_at(dir_, path_.filename().string());
    } else {
      fs::unlink(path_);
    }
    path_.clear();
  }
}

bool is_staging_name(std::string_view name) {
  if (name.size() != 10 || !name.starts_with(".tmp")) return false;
  for (char c : name.substr(4)) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

void remove_stale_staging(const std::filesystem::path& dir) {
  fs::remove_stale_files(dir, is_staging_name, kStaleStagingSeconds);
}

}  // namespace qb
