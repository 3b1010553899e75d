#pragma once

// The sample photos that testdata/make-samples writes, made once per build
// folder and script version and shared by every test process.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qb::test {

inline std::filesystem::path samples() {
  namespace fs = std::filesystem;
  static const fs::path dir = [] {
    const fs::path script = fs::path(QB_SOURCE_DIR) / "testdata" / "make-samples";
    std::ifstream in(script, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const fs::path final_dir =
        fs::path(QB_BINARY_DIR) / ("media-samples-" + std::to_string(std::hash<std::string>{}(text)));
    if (fs::exists(final_dir / "orient-1.jpg")) return final_dir;
    // Test processes run in parallel: each makes its own copy and the first
    // rename wins, so nobody sees a half-written folder.
    const fs::path mine = final_dir.string() + ".part" + std::to_string(::getpid());
    fs::remove_all(mine);
    const std::string command = "'" + script.string() + "' '" + mine.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("make-samples failed");
    std::error_code ec;
    fs::rename(mine, final_dir, ec);
    if (ec) fs::remove_all(mine);
    return final_dir;
  }();
  return dir;
}

inline std::filesystem::path sample(const std::string& name) { return samples() / name; }

}  // namespace qb::test
