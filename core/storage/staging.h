#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include "common/result.h"

namespace qb {

// A file written under a ".tmp" + 6 random characters name beside its final
// place and published by rename. Failures carry the system's error text only;
// callers put their own message in front. The destructor deletes the staging
// file unless it was published.
class StagingFile {
 public:
  // Creates the staging file exclusively with 0600 inside `dir`.
  static Result<StagingFile> create(const std::filesystem::path& dir);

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
  // Closes and renames over `final_path`, atomically replacing what is there.
  Result<void> publish_replace(const std::filesystem::path& final_path);
  // Closes and renames to `final_path` only if nothing is there. Answers
  // false (and deletes the staging file) when the name already exists.
  Result<bool> publish_no_replace(const std::filesystem::path& final_path);
  // Deletes the staging file now; failures are not reported.
  void discard();

 private:
  StagingFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace qb
