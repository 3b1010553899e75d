#pragma once

// Helpers shared by the storage tests: scratch folders under /tmp, whole-file
// reads and writes, and a scope that swaps calls of the file-system seam.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "storage/fs.h"

namespace qb::testing {

namespace stdfs = std::filesystem;

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/qb-storage-XXXXXX";
    if (::mkdtemp(name) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = name;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    stdfs::remove_all(path_, ec);
  }
  const stdfs::path& path() const { return path_; }
  stdfs::path operator/(const stdfs::path& rest) const { return path_ / rest; }

 private:
  stdfs::path path_;
};

inline void write_file(const stdfs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string read_file(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted; empty when the folder does not exist.
inline std::set<std::string> names_in(const stdfs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : stdfs::directory_iterator(dir, ec)) names.insert(entry.path().filename().string());
  return names;
}

inline bool has_staging_file(const stdfs::path& dir) {
  auto names = names_in(dir);
  return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with(".tmp"); });
}

inline unsigned permissions(const stdfs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Sets the process's umask for one test and restores it on exit.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t old_;
};

// Replaces calls of the seam for one test and restores the system's on exit.
class FaultScope {
 public:
  FaultScope() = default;
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;
  ~FaultScope() { fs::ops() = fs::system_ops(); }
  fs::Ops& ops() { return fs::ops(); }
};

}  // namespace qb::testing
