// POSIX calls behind the file-system seam (Linux and macOS).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "storage/fs.h"

namespace qb::fs {
namespace {

int failed() { return -errno; }

int sys_open_read(const char* path) {
  // Opening a named pipe waits for a writer, which would hold a worker for
  // good; opened without waiting, a pipe nobody writes to reads as empty.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failed();
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    int error = failed();
    ::close(fd);
    return error;
  }
  return fd;
}

int sys_create_exclusive(const char* path, mode_t mode) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  return fd < 0 ? failed() : fd;
}

ssize_t sys_read(int fd, void* buf, std::size_t size) {
  ssize_t n = ::read(fd, buf, size);
  return n < 0 ? failed() : n;
}

ssize_t sys_write(int fd, const void* buf, std::size_t size) {
  ssize_t n = ::write(fd, buf, size);
  return n < 0 ? failed() : n;
}

int sys_data_sync(int fd) {
#ifdef __APPLE__
  // fsync on macOS leaves the data in the drive's cache; only the full-flush
  // control waits until it is on the medium. Some file systems (network
  // shares) do not offer it, and for them fsync is the best there is.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
  if (errno != ENOTSUP && errno != EINVAL) return failed();
  return ::fsync(fd) == 0 ? 0 : failed();
#else
  return ::fdatasync(fd) == 0 ? 0 : failed();
#endif
}

int sys_close(int fd) { return ::close(fd) == 0 ? 0 : failed(); }

int sys_rename_replace(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : failed(); }

int sys_rename_exclusive(const char* from, const char* to) {
#ifdef __APPLE__
  return ::renamex_np(from, to, RENAME_EXCL) == 0 ? 0 : failed();
#else
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : failed();
#endif
}

int sys_link(const char* from, const char* to) { return ::link(from, to) == 0 ? 0 : failed(); }

int sys_unlink(const char* path) { return ::unlink(path) == 0 ? 0 : failed(); }

int sys_make_dir(const char* path, mode_t mode) { return ::mkdir(path, mode) == 0 ? 0 : failed(); }

void fill(const struct stat& st, Info* info) {
  if (S_ISREG(st.st_mode)) {
    info->kind = Kind::regular;
  } else if (S_ISDIR(st.st_mode)) {
    info->kind = Kind::directory;
  } else if (S_ISLNK(st.st_mode)) {
    info->kind = Kind::symlink;
  } else {
    info->kind = Kind::other;
  }
  info->size = static_cast<std::uint64_t>(st.st_size);
#ifdef __APPLE__
  info->mtime_sec = st.st_mtimespec.tv_sec;
  info->mtime_nsec = st.st_mtimespec.tv_nsec;
#else
  info->mtime_sec = st.st_mtim.tv_sec;
  info->mtime_nsec = st.st_mtim.tv_nsec;
#endif
}

int sys_inspect(const char* path, Info* info) {
  struct stat st;
  if (::lstat(path, &st) != 0) return failed();
  fill(st, info);
  return 0;
}

int sys_inspect_target(const char* path, Info* info) {
  struct stat st;
  if (::stat(path, &st) != 0) return failed();
  fill(st, info);
  return 0;
}

}  // namespace

const Ops& system_ops() {
  static const Ops table{sys_open_read, sys_create_exclusive, sys_read,   sys_write,
                         sys_data_sync, sys_close,            sys_rename_replace,
                         sys_rename_exclusive, sys_link,      sys_unlink, sys_make_dir,
                         sys_inspect,   sys_inspect_target};
  return table;
}

}  // namespace qb::fs
