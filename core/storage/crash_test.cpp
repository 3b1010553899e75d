/*
 * Kills a saving process at random moments and checks that what it published is whole. The parent
 * forks a child that rewrites the project file and copies photos without end, kills it after a
 * short random delay, and reads the folder once the child is gone. The project must equal one of
 * two known encodings byte for byte, and a photo's expected content follows from its file name.
 * This repeats for 2.5 seconds on the same folder, so later children start from what earlier kills
 * left.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "document/project_json.h"
#include "storage/digest.h"
#include "storage/project_io.h"
#include "storage/test_support.h"

namespace qb {
namespace {

using namespace qb::testing;

Project version_of(char mark, std::size_t size) {
  Project p;
  Layout l;
  l.id = std::string(1, mark);
  l.name = std::string(size, mark);
  l.width_cm = 50;
  l.height_cm = 40;
  l.border_color = "#000000";
  p.layouts = {l};
  return p;
}

// Size and letter both depend on k: 0 gives 512 KiB of 'a', 2 gives 1.5 MiB of 'c'.
std::string photo_bytes(int k) { return std::string(static_cast<std::size_t>(k + 1) * 512 * 1024, static_cast<char>('a' + k)); }

// The child saves the two versions in turn and copies photos into Media under
// fresh names, until it is killed.
[[noreturn]] void saver(const std::string& project, const stdfs::path& dir, const Project& a, const Project& b,
                        int run) {
  std::string digests[3];
  for (int k = 0; k < 3; ++k) digests[k] = *hash_file(dir / ("src" + std::to_string(k)));
  for (long i = 0;; ++i) {
    write(project, i % 2 ? a : b);
    int k = static_cast<int>(i % 3);
    // The name is run, step and source, so step 7 of run 3 writes "3-7-1". The run number keeps
    // names fresh although each child counts from 0 again, and the last digit tells the parent
    // which photo to expect.
    copy_new(dir / ("src" + std::to_string(k)), dir / "Media" / (std::to_string(run) + "-" + std::to_string(i) + "-" + std::to_string(k)), digests[k]);
  }
}

TEST(Crash, KilledSaveLeavesOldOrNewCompleteFiles) {
  TempDir tmp;
  std::string project = (tmp / "p.quiltbox").string();
  const Project a = version_of('a', 600000), b = version_of('b', 20);
  const std::string text_a = encode_project_file(a), text_b = encode_project_file(b);
  for (int k = 0; k < 3; ++k) write_file(tmp / ("src" + std::to_string(k)), photo_bytes(k));
  stdfs::create_directory(tmp / "Media");
  ASSERT_TRUE(write(project, a).has_value());

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 40000);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  int kills = 0;
  std::set<std::string> checked;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) saver(project, tmp.path(), a, b, kills);
    // Delays of 0 to 40 ms average 20 ms, so kills fall before, during and between saves.
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping the child first means nothing is still writing when the files are read below.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ++kills;

    std::string now = read_file(project);
    ASSERT_TRUE(now == text_a || now == text_b) << "after kill " << kills << ": " << now.size() << " bytes";
    for (const auto& name : names_in(tmp / "Media")) {
      // A crash may leave its staging file behind; a published file never
      // changes again, so each is checked once.
      if (name.starts_with(".tmp") || !checked.insert(name).second) continue;
      int k = name.back() - '0';
      ASSERT_EQ(read_file(tmp / "Media" / name), photo_bytes(k)) << name;
    }
  }
  EXPECT_GE(kills, 20);
  // Staging names are skipped before the insert, so a filled set proves that at least one
  // published photo was compared.
  EXPECT_FALSE(checked.empty());
}

}  // namespace
}  // namespace qb
