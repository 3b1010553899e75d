// POSIX calls behind the file-system seam (Linux and macOS).
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "storage/fs.h"

namespace qb::fs {
namespace {

// Turns the errno of the call that just failed into a negative return value, so one integer can
// carry either a descriptor or count (zero and up) or an error such as -ENOENT. It has to run
// before any other call that may overwrite errno.
int failed() { return -errno; }

// Opening a named pipe waits for a writer, which would hold a worker for
// good; opened without waiting, a pipe nobody writes to reads as empty.
int blocking_again(int fd) {
  // The open ran while the argument was being evaluated, so errno still belongs to it here.
  if (fd < 0) return failed();
  int flags = ::fcntl(fd, F_GETFL);
  // Only O_NONBLOCK is cleared and the other status flags are written back as read. Later reads on
  // the descriptor then wait for data as usual.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    // The error is kept before close, which may set errno itself and hide the real cause.
    int error = failed();
    ::close(fd);
    return error;
  }
  return fd;
}

int sys_open_read(const char* path) { return blocking_again(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK)); }

// Unlike sys_open_read, this refuses a symbolic link as the last component: O_NOFOLLOW makes the
// open fail with ELOOP, which MediaFolder::open tests for.
int sys_open_read_at(int dir, const char* name) {
  return blocking_again(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
}

// O_DIRECTORY makes anything but a folder fail at the open itself. With follow false a link in the
// last component is refused too, while links earlier in the path are still followed.
int sys_open_dir(int at, const char* path, bool follow) {
  int fd = ::openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  return fd < 0 ? failed() : fd;
}

int sys_create_exclusive_at(int dir, const char* name, mode_t mode) {
  int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  return fd < 0 ? failed() : fd;
}

// O_EXCL together with O_CREAT already fails with EEXIST when the name is a symbolic link, even a
// dangling one, so no O_NOFOLLOW is needed for that.
int sys_create_exclusive(const char* path, mode_t mode) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  return fd < 0 ? failed() : fd;
}

// One read call, not a loop: the count may be smaller than size, and 0 means end of file. An
// interrupted call comes back as -EINTR.
ssize_t sys_read(int fd, void* buf, std::size_t size) {
  ssize_t n = ::read(fd, buf, size);
  return n < 0 ? failed() : n;
}

// May write fewer bytes than asked, so a caller with a whole buffer to store has to go on from the
// returned count.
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
  // An error other than these two is a real flush failure. Falling through to fsync could then
  // report success for data that never reached the medium.
  if (errno != ENOTSUP && errno != EINVAL) return failed();
  return ::fsync(fd) == 0 ? 0 : failed();
#else
  return ::fdatasync(fd) == 0 ? 0 : failed();
#endif
}

int sys_close(int fd) { return ::close(fd) == 0 ? 0 : failed(); }

int sys_rename_replace(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : failed(); }

// Fails with -EEXIST when the target name is taken. The system checks and renames in one step, so
// no other program can create the target in between.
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

// Shared by the four inspect calls, so they classify alike. Kind::symlink can only come from those
// that do not follow links; pipes, sockets and devices end up as Kind::other.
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

// Uses lstat, so a link is described as itself and a dangling link counts as existing. The folder
// checks in paths.cpp depend on this to tell a real directory from a link to one.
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

int sys_inspect_at(int dir, const char* name, Info* info) {
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failed();
  fill(st, info);
  return 0;
}

// Describes what the descriptor has open, whatever its name has come to point at since.
int sys_inspect_fd(int fd, Info* info) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return failed();
  fill(st, info);
  return 0;
}

int sys_rename_replace_at(int dir, const char* from, const char* to) {
  return ::renameat(dir, from, dir, to) == 0 ? 0 : failed();
}

int sys_rename_exclusive_at(int dir, const char* from, const char* to) {
#ifdef __APPLE__
  return ::renameatx_np(dir, from, dir, to, RENAME_EXCL) == 0 ? 0 : failed();
#else
  return ::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0 ? 0 : failed();
#endif
}

int sys_link_at(int dir, const char* from, const char* to) {
  return ::linkat(dir, from, dir, to, 0) == 0 ? 0 : failed();
}

// With flag 0 this removes files and links but not folders.
int sys_unlink_at(int dir, const char* name) { return ::unlinkat(dir, name, 0) == 0 ? 0 : failed(); }

int sys_make_dir_at(int dir, const char* name, mode_t mode) {
  return ::mkdirat(dir, name, mode) == 0 ? 0 : failed();
}

int sys_sync_dir(int fd) {
  // Some file systems cannot sync a folder and say so; their renames are as
  // durable as they can be made.
  if (::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP) return 0;
  return failed();
}

// The offset is 64 bits wide, and so is the result, because a position in a large file does not
// fit an int. Negative values are left for errors.
std::int64_t sys_seek(int fd, std::int64_t offset, int whence) {
  off_t at = ::lseek(fd, static_cast<off_t>(offset), whence);
  return at < 0 ? failed() : static_cast<std::int64_t>(at);
}

// Given a null buffer, realpath allocates the result with malloc, hence the free after copying.
// Each component must exist, and on failure out is left untouched.
int sys_canonical(const char* path, std::string* out) {
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return failed();
  *out = resolved;
  std::free(resolved);
  return 0;
}

// fchmod sets the mode exactly as given, whereas the mode passed when creating a file is first
// reduced by the process's mask.
int sys_change_mode(int fd, mode_t mode) { return ::fchmod(fd, mode) == 0 ? 0 : failed(); }

}  // namespace

mode_t creation_mask() {
  // umask() can only be read by setting it, and for that moment a file made
  // by another thread would get the wrong mode; Linux shows the mask in the
  // process's status. Elsewhere it is read once, while the first caller is
  // still alone.
#ifdef __linux__
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    // The scan stops at the first line that matches. The value is octal: "Umask: 0022" is read as
    // 18, which is 022.
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &value) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(value & 0777);
  }
#endif
  // Reached on Linux too when the status file cannot be opened or has no such line. The static is
  // initialised once, even with several threads calling, so later calls do not touch the mask.
  static const mode_t mask = [] {
    mode_t old = ::umask(022);
    ::umask(old);
    return old;
  }();
  return mask;
}

const Ops& system_ops() {
  // Entries are matched to the fields of Ops by position. Two with the same signature, such as
  // sys_link and sys_rename_exclusive, could trade places without a compile error.
  static const Ops table{sys_open_read, sys_create_exclusive, sys_read,   sys_write,
                         sys_data_sync, sys_close,            sys_rename_replace,
                         sys_rename_exclusive, sys_link,      sys_unlink, sys_make_dir,
                         sys_inspect,   sys_inspect_target,
                         sys_open_dir,  sys_open_read_at,     sys_create_exclusive_at,
                         sys_inspect_at, sys_inspect_fd,      sys_rename_replace_at,
                         sys_rename_exclusive_at, sys_link_at, sys_unlink_at, sys_make_dir_at,
                         sys_sync_dir,  sys_seek,             sys_canonical,
                         sys_change_mode};
  return table;
}

}  // namespace qb::fs

namespace qb::fs {
namespace {

// The stream's reads and seeks go through the table, so that a fault
// injected there reaches the decoders too.
#ifdef __APPLE__
int stream_read(void* cookie, char* buf, int size) {
  ssize_t n = read_some(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), buf, static_cast<std::size_t>(size));
  // stdio expects -1 with the cause in errno, so the negated error is unpacked: -EIO becomes errno
  // EIO and a return of -1.
  if (n < 0) {
    errno = static_cast<int>(-n);
    return -1;
  }
  return static_cast<int>(n);
}

// This variant returns the new position itself, while the one for the other platform stores it
// through the offset pointer and returns 0.
fpos_t stream_seek(void* cookie, fpos_t offset, int whence) {
  std::int64_t at = seek(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), offset, whence);
  if (at < 0) {
    errno = static_cast<int>(-at);
    return -1;
  }
  return static_cast<fpos_t>(at);
}
#else
ssize_t stream_read(void* cookie, char* buf, std::size_t size) {
  ssize_t n = read_some(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), buf, size);
  if (n < 0) {
    errno = static_cast<int>(-n);
    return -1;
  }
  return n;
}

int stream_seek(void* cookie, off64_t* offset, int whence) {
  std::int64_t at = seek(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), *offset, whence);
  if (at < 0) {
    errno = static_cast<int>(-at);
    return -1;
  }
  *offset = at;
  return 0;
}
#endif

}  // namespace

std::FILE* open_stream(int fd) {
  // The descriptor's number itself is stored in the pointer, so nothing has to be allocated or
  // freed for the stream.
  void* cookie = reinterpret_cast<void*>(static_cast<intptr_t>(fd));
#ifdef __APPLE__
  return ::funopen(cookie, stream_read, nullptr, stream_seek, nullptr);
#else
  cookie_io_functions_t io{stream_read, nullptr, stream_seek, nullptr};
  // The stream is read-only and has no close callback: fclose leaves the descriptor open, and
  // closing it stays with whoever opened it.
  return ::fopencookie(cookie, "rb", io);
#endif
}

void remove_stale_files(const std::filesystem::path& dir, bool (*ours)(std::string_view name),
                        std::int64_t age_seconds) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  // On success the listing takes over fd, which stays usable for the calls below until closedir
  // closes it. On failure fd still has to be closed by hand.
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return;
  }
  const std::int64_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(listing)) {
    if (!ours(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Only regular files owned by the effective user and closed to group and others are removed.
    // Mode 0600 passes, while 0644 is kept whatever its name and age.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) continue;
    // A file exactly age_seconds old is kept, and so is one dated in the future, since its age
    // comes out negative.
    if (now - st.st_mtime <= age_seconds) continue;
    ::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace qb::fs
