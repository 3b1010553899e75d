#pragma once

// Scratch folders and sample projects for the dispatcher and CLI tests.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "document/project.h"

namespace qb::testing {

class ScratchDir {
 public:
  ScratchDir() {
    char name[] = "/tmp/qb-app-XXXXXX";
    if (::mkdtemp(name) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = name;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path operator/(const std::string& rest) const { return path_ / rest; }
  const std::filesystem::path& path() const { return path_; }
  bool empty() const { return std::filesystem::is_empty(path_); }

 private:
  std::filesystem::path path_;
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A valid project: one layout with one empty slot, no photos.
inline Project one_layout_project() {
  Project p;
  Layout l{"L1", "Puzzle", 500, 50.0, 40.0, 2.0, "#336699", {}};
  l.slots.push_back({"s1", std::nullopt, 0.0, 0.0, 1.0, 1.0, 0.0, 1.0, 0.0, 0.0, false});
  p.layouts.push_back(l);
  return p;
}

}  // namespace qb::testing
