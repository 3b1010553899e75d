#pragma once

// Photographs of people that testdata/fetch-people brings, fetched once per
// build folder and shared by every test process.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qb::test {

inline std::filesystem::path people_photo(const std::string& name) {
  namespace fs = std::filesystem;
  static const fs::path dir = [] {
    const fs::path final_dir = fs::path(QB_BINARY_DIR) / "people-photos";
    if (fs::exists(final_dir / "rocket.jpg")) return final_dir;
    // Parallel test processes each fetch into a folder of their own; the first rename wins.
    const fs::path mine = final_dir.string() + ".part" + std::to_string(::getpid());
    fs::remove_all(mine);
    const std::string command =
        "'" + (fs::path(QB_SOURCE_DIR) / "testdata" / "fetch-people").string() + "' '" + mine.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("fetch-people failed");
    std::error_code ec;
    fs::rename(mine, final_dir, ec);
    if (ec) fs::remove_all(mine);
    return final_dir;
  }();
  return dir / name;
}

}  // namespace qb::test
