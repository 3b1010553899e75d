#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace qb::fs {

// The file-system calls that differ between platforms, and the only place
// where the core talks to the operating system about files. Every call answers
// 0 (or a byte count, or a descriptor) on success and the negated errno on
// failure, so that the callers never depend on a thread's errno.

enum class Kind { regular, directory, symlink, other };

struct Info {
  Kind kind = Kind::other;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;   // seconds since 1970, negative before it
  std::int64_t mtime_nsec = 0;  // 0 to 999,999,999
};

// The raw calls, replaceable so that tests can make any single step fail.
// Production code never changes the table.
struct Ops {
  int (*open_read)(const char* path);
  int (*create_exclusive)(const char* path, mode_t mode);
  ssize_t (*read)(int fd, void* buf, std::size_t size);
  ssize_t (*write)(int fd, const void* buf, std::size_t size);
  int (*data_sync)(int fd);
  int (*close)(int fd);
  int (*rename_replace)(const char* from, const char* to);
  // Fails with -EEXIST when `to` exists; may answer -EINVAL, -ENOSYS or
  // -ENOTSUP where the file system cannot refuse to replace.
  int (*rename_exclusive)(const char* from, const char* to);
  int (*link)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*make_dir)(const char* path, mode_t mode);
  int (*inspect)(const char* path, Info* info);        // does not follow a final symlink
  int (*inspect_target)(const char* path, Info* info); // follows symlinks
  // Where the path must resolve to what was checked, calls relative to a
  // folder opened once; none of them follows a final symbolic link.
  // open_dir opens a folder (follow false refuses a final symlink with
  // -ELOOP and a non-folder with -ENOTDIR); `at` is a folder or AT_FDCWD.
  int (*open_dir)(int at, const char* path, bool follow);
  int (*open_read_at)(int dir, const char* name);
  int (*create_exclusive_at)(int dir, const char* name, mode_t mode);
  int (*inspect_at)(int dir, const char* name, Info* info);
  int (*inspect_fd)(int fd, Info* info);
  int (*rename_replace_at)(int dir, const char* from, const char* to);
  int (*rename_exclusive_at)(int dir, const char* from, const char* to);
  int (*link_at)(int dir, const char* from, const char* to);
  int (*unlink_at)(int dir, const char* name);
  int (*make_dir_at)(int dir, const char* name, mode_t mode);
  // Makes a folder's entries (a rename into it) durable.
  int (*sync_dir)(int fd);
  // Answers the new offset from the file's start.
  std::int64_t (*seek)(int fd, std::int64_t offset, int whence);
  // The canonical form of an existing path, links resolved.
  int (*canonical)(const char* path, std::string* out);
  int (*change_mode)(int fd, mode_t mode);
};

// The table in use; tests swap entries and restore them.
Ops& ops();
// The platform's own calls.
const Ops& system_ops();

// The system's description of an errno value.
std::string error_text(int err);

// From this call on, every wrapper below that opens, reads, creates, writes,
// syncs or publishes a file answers -ECANCELED, so an operation under way
// fails at its next step and undoes what it created as any failed call does;
// deleting files, and syncing a folder once a rename has published into it,
// still work. It cannot be taken back. Async-signal-safe: the command-line
// tool calls it from its interrupt and termination handlers. The same
// refusal holds on a thread whose call's CancelToken is set
// (common/cancel.h), for that call alone.
void cancel_file_work();
// Whether the process's or this thread's call's file work is cancelled.
bool file_work_cancelled();

// Wrappers over the table. A path holding a NUL byte would name a different,
// shorter path at the system boundary, so it is refused with -EINVAL.
int open_read(const std::filesystem::path& path);
int create_exclusive(const std::filesystem::path& path, mode_t mode);
ssize_t read_some(int fd, void* buf, std::size_t size);  // retries EINTR
int write_all(int fd, const void* buf, std::size_t size);  // retries short writes and EINTR
int data_sync(int fd);
int close(int fd);
int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames only when `to` does not exist (-EEXIST otherwise). Where the file
// system cannot do that in one call, a hard link to `to` followed by removing
// `from` keeps the same guarantee.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
int unlink(const std::filesystem::path& path);
int make_dir(const std::filesystem::path& path, mode_t mode);
int inspect(const std::filesystem::path& path, Info* info);
int inspect_target(const std::filesystem::path& path, Info* info);
int canonical(const std::filesystem::path& path, std::filesystem::path* out);

// Relative to an open folder `dir`; `name` is one path component (or, for
// open_dir, a path). A name holding a NUL byte is refused with -EINVAL.
int open_dir(int at, const std::filesystem::path& path, bool follow);
int open_read_at(int dir, const std::string& name);
int create_exclusive_at(int dir, const std::string& name, mode_t mode);
int inspect_at(int dir, const std::string& name, Info* info);
int inspect_fd(int fd, Info* info);
int rename_replace_at(int dir, const std::string& from, const std::string& to);
// As rename_no_replace, inside one folder.
int rename_no_replace_at(int dir, const std::string& from, const std::string& to);
int unlink_at(int dir, const std::string& name);
int make_dir_at(int dir, const std::string& name, mode_t mode);
int sync_dir(int fd);
std::int64_t seek(int fd, std::int64_t offset, int whence);

// Gives an open file the permissions a newly created file of the user gets:
// 0666 less the process's file mode creation mask.
int set_published_mode(int fd);
// The process's file mode creation mask, read once without changing it.
mode_t creation_mask();

// A read-only stdio stream over `fd` whose reads and seeks go through the
// table; closing the stream leaves `fd` open. Null when out of memory.
std::FILE* open_stream(int fd);

// Deletes the regular files directly inside `dir` whose name `ours` accepts,
// that belong to this user with owner-only permissions and were last changed
// more than `age_seconds` ago. Tidying only: every failure is ignored, and
// nothing that is not such a file is touched.
void remove_stale_files(const std::filesystem::path& dir, bool (*ours)(std::string_view name),
                        std::int64_t age_seconds);

// Closes a descriptor from open_read when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace qb::fs
