#include "storage/fs.h"

#include <atomic>
#include <cerrno>
#include <system_error>

namespace qb::fs {
namespace {

bool has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

// A signal handler may only touch a lock-free atomic.
std::atomic<bool> cancelled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

Ops& ops() {
  static Ops table = system_ops();
  return table;
}

std::string error_text(int err) { return std::generic_category().message(err < 0 ? -err : err); }

void cancel_file_work() { cancelled.store(true); }

bool file_work_cancelled() { return cancelled.load(); }

int open_read(const std::filesystem::path& path) {
  if (cancelled.load()) return -ECANCELED;
  return has_nul(path) ? -EINVAL : ops().open_read(path.c_str());
}

int create_exclusive(const std::filesystem::path& path, mode_t mode) {
  if (cancelled.load()) return -ECANCELED;
  return has_nul(path) ? -EINVAL : ops().create_exclusive(path.c_str(), mode);
}

ssize_t read_some(int fd, void* buf, std::size_t size) {
  for (;;) {
    if (cancelled.load()) return -ECANCELED;
    ssize_t n = ops().read(fd, buf, size);
    if (n != -EINTR) return n;
  }
}

int write_all(int fd, const void* buf, std::size_t size) {
  auto* p = static_cast<const char*>(buf);
  while (size > 0) {
    if (cancelled.load()) return -ECANCELED;
    ssize_t n = ops().write(fd, p, size);
    if (n == -EINTR) continue;
    if (n < 0) return static_cast<int>(n);
    // A write that accepts nothing would loop forever; the device is full.
    if (n == 0) return -ENOSPC;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int data_sync(int fd) { return cancelled.load() ? -ECANCELED : ops().data_sync(fd); }

int close(int fd) { return ops().close(fd); }

int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (cancelled.load()) return -ECANCELED;
  if (has_nul(from) || has_nul(to)) return -EINVAL;
  return ops().rename_replace(from.c_str(), to.c_str());
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (cancelled.load()) return -ECANCELED;
  if (has_nul(from) || has_nul(to)) return -EINVAL;
  int rc = ops().rename_exclusive(from.c_str(), to.c_str());
  if (rc != -EINVAL && rc != -ENOSYS && rc != -ENOTSUP && rc != -EOPNOTSUPP) return rc;
  // Creating a hard link fails when the name exists, so the final name can
  // only ever hold this file or what was there before. The staging name is
  // removed afterwards; if that fails the file is published all the same and
  // only a stray staging name remains, which is never read.
  rc = ops().link(from.c_str(), to.c_str());
  if (rc != 0) return rc;
  ops().unlink(from.c_str());
  return 0;
}

int unlink(const std::filesystem::path& path) {
  return has_nul(path) ? -EINVAL : ops().unlink(path.c_str());
}

int make_dir(const std::filesystem::path& path, mode_t mode) {
  if (cancelled.load()) return -ECANCELED;
  return has_nul(path) ? -EINVAL : ops().make_dir(path.c_str(), mode);
}

int inspect(const std::filesystem::path& path, Info* info) {
  return has_nul(path) ? -EINVAL : ops().inspect(path.c_str(), info);
}

int inspect_target(const std::filesystem::path& path, Info* info) {
  return has_nul(path) ? -EINVAL : ops().inspect_target(path.c_str(), info);
}

}  // namespace qb::fs
