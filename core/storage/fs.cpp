/*
 * Puts two checks in front of the table of system calls: is the work cancelled, and does a name
 * hold a NUL byte. Calls that open, create, read, write, sync data, change a mode or rename ask
 * about cancellation first, so a cancelled call answers -ECANCELED whatever its arguments.
 * Removing, closing, inspecting, resolving, seeking and syncing a folder skip that question, which
 * lets an operation clean up after it was stopped. Results pass through as the table gives them,
 * negated errno on failure, except where reads and writes are retried and where a refused
 * exclusive rename falls back to a hard link.
 */
#include "storage/fs.h"

#include "common/cancel.h"

#include <cerrno>
#include <system_error>

namespace qb::fs {
namespace {

// The table takes C strings, which end at the first NUL: "a\0b" would reach the system as "a".
bool has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

bool has_nul(const std::string& name) { return name.find('\0') != std::string::npos; }

}  // namespace

Ops& ops() {
  // A copy made on first use, so entries swapped here leave the table behind system_ops as it was.
  static Ops table = system_ops();
  return table;
}

// Takes either sign, so a wrapper's answer can be passed on directly: -2 and 2 give the same text.
std::string error_text(int err) { return std::generic_category().message(err < 0 ? -err : err); }

void cancel_file_work() { cancel_all_work(); }

bool file_work_cancelled() { return cancel_requested(); }

int set_published_mode(int fd) {
  if (cancel_requested()) return -ECANCELED;
  // With a mask of 022 this gives 0644, with 077 it gives 0600.
  return ops().change_mode(fd, static_cast<mode_t>(0666 & ~creation_mask()));
}

int open_read(const std::filesystem::path& path) {
  if (cancel_requested()) return -ECANCELED;
  return has_nul(path) ? -EINVAL : ops().open_read(path.c_str());
}

int create_exclusive(const std::filesystem::path& path, mode_t mode) {
  if (cancel_requested()) return -ECANCELED;
  return has_nul(path) ? -EINVAL : ops().create_exclusive(path.c_str(), mode);
}

ssize_t read_some(int fd, void* buf, std::size_t size) {
  for (;;) {
    // Asked again on each round: when a signal both cancels the work and interrupts the read, the
    // retry ends here instead of reading on.
    if (cancel_requested()) return -ECANCELED;
    ssize_t n = ops().read(fd, buf, size);
    if (n != -EINTR) return n;
  }
}

// Returns 0 only when the whole buffer was accepted. If 4 of 10 bytes are taken, the next round
// offers the 6 that remain. On failure or cancellation the file may already hold a first part, so
// the caller must not use it as complete. A size of 0 succeeds without a call.
int write_all(int fd, const void* buf, std::size_t size) {
  auto* p = static_cast<const char*>(buf);
  while (size > 0) {
    if (cancel_requested()) return -ECANCELED;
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

int data_sync(int fd) { return cancel_requested() ? -ECANCELED : ops().data_sync(fd); }

// Not refused after a cancellation, since descriptors opened earlier still have to be released.
int close(int fd) { return ops().close(fd); }

int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (cancel_requested()) return -ECANCELED;
  if (has_nul(from) || has_nul(to)) return -EINVAL;
  return ops().rename_replace(from.c_str(), to.c_str());
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (cancel_requested()) return -ECANCELED;
  if (has_nul(from) || has_nul(to)) return -EINVAL;
  int rc = ops().rename_exclusive(from.c_str(), to.c_str());
  // Only answers meaning that the exclusive rename is unsupported lead on to the fallback. Success
  // and real failures, -EEXIST above all, are final. ENOTSUP and EOPNOTSUPP are the same number on
  // some platforms and differ on others, so both are listed.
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

// Works after a cancellation, so that a stopped operation can remove the files it made.
int unlink(const std::filesystem::path& path) {
  return has_nul(path) ? -EINVAL : ops().unlink(path.c_str());
}

int make_dir(const std::filesystem::path& path, mode_t mode) {
  if (cancel_requested()) return -ECANCELED;
  return has_nul(path) ? -EINVAL : ops().make_dir(path.c_str(), mode);
}

int inspect(const std::filesystem::path& path, Info* info) {
  return has_nul(path) ? -EINVAL : ops().inspect(path.c_str(), info);
}

int inspect_target(const std::filesystem::path& path, Info* info) {
  return has_nul(path) ? -EINVAL : ops().inspect_target(path.c_str(), info);
}

int canonical(const std::filesystem::path& path, std::filesystem::path* out) {
  if (has_nul(path)) return -EINVAL;
  std::string resolved;
  int rc = ops().canonical(path.c_str(), &resolved);
  // The output is written only on success; after a failure the caller's path keeps its old value.
  if (rc == 0) *out = std::move(resolved);
  return rc;
}

int open_dir(int at, const std::filesystem::path& path, bool follow) {
  if (cancel_requested()) return -ECANCELED;
  // A relative path starts from the folder `at`; AT_FDCWD makes it start from the working
  // directory.
  return has_nul(path) ? -EINVAL : ops().open_dir(at, path.c_str(), follow);
}

int open_read_at(int dir, const std::string& name) {
  if (cancel_requested()) return -ECANCELED;
  return has_nul(name) ? -EINVAL : ops().open_read_at(dir, name.c_str());
}

int create_exclusive_at(int dir, const std::string& name, mode_t mode) {
  if (cancel_requested()) return -ECANCELED;
  return has_nul(name) ? -EINVAL : ops().create_exclusive_at(dir, name.c_str(), mode);
}

int inspect_at(int dir, const std::string& name, Info* info) {
  return has_nul(name) ? -EINVAL : ops().inspect_at(dir, name.c_str(), info);
}

int inspect_fd(int fd, Info* info) { return ops().inspect_fd(fd, info); }

int rename_replace_at(int dir, const std::string& from, const std::string& to) {
  if (cancel_requested()) return -ECANCELED;
  if (has_nul(from) || has_nul(to)) return -EINVAL;
  return ops().rename_replace_at(dir, from.c_str(), to.c_str());
}

// Both names lie in the one open folder, so the rename and its fallback stay in that folder even
// if its path is moved or replaced meanwhile.
int rename_no_replace_at(int dir, const std::string& from, const std::string& to) {
  if (cancel_requested()) return -ECANCELED;
  if (has_nul(from) || has_nul(to)) return -EINVAL;
  int rc = ops().rename_exclusive_at(dir, from.c_str(), to.c_str());
  if (rc != -EINVAL && rc != -ENOSYS && rc != -ENOTSUP && rc != -EOPNOTSUPP) return rc;
  // The same hard-link fallback as rename_no_replace.
  rc = ops().link_at(dir, from.c_str(), to.c_str());
  // If the name was taken meanwhile the link fails, and the staging name is left for the caller to
  // remove.
  if (rc != 0) return rc;
  ops().unlink_at(dir, from.c_str());
  return 0;
}

int unlink_at(int dir, const std::string& name) {
  return has_nul(name) ? -EINVAL : ops().unlink_at(dir, name.c_str());
}

int make_dir_at(int dir, const std::string& name, mode_t mode) {
  if (cancel_requested()) return -ECANCELED;
  return has_nul(name) ? -EINVAL : ops().make_dir_at(dir, name.c_str(), mode);
}

// Only ever called once a rename has put a file in place: refusing it then
// would report as failed a file that is there for good.
int sync_dir(int fd) { return ops().sync_dir(fd); }

std::int64_t seek(int fd, std::int64_t offset, int whence) { return ops().seek(fd, offset, whence); }

}  // namespace qb::fs
