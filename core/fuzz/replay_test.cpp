// Every input that once broke a fuzz target is kept under
// testdata/fuzz/<target>/ and run through it again here, in the ordinary
// build and under the sanitizers' one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/targets.h"

namespace qb::fuzz {
namespace {

namespace stdfs = std::filesystem;

TEST(FuzzFindings, EveryKeptInputRunsCleanThroughItsTarget) {
  const stdfs::path root = stdfs::path(QB_SOURCE_DIR) / "testdata" / "fuzz";
  int replayed = 0;
  for (const Target& target : targets()) {
    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator(root / target.name, ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      SCOPED_TRACE(entry.path().string());
      target.run(bytes);
      ++replayed;
    }
  }
  // The folders exist whenever findings were kept; none kept is no failure.
  std::printf("%d kept inputs replayed\n", replayed);
}

TEST(FuzzFindings, EveryTargetTakesEmptyAndTinyInputs) {
  for (const Target& target : targets()) {
    SCOPED_TRACE(std::string(target.name));
    target.run({});
    const std::uint8_t one[] = {0xff};
    target.run(std::span<const std::uint8_t>(one));
  }
}

}  // namespace
}  // namespace qb::fuzz
