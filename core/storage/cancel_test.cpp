// Cancelling all file work cannot be taken back, so each check of it runs in
// a child process of its own and reports through its exit status. A call's
// own token stops that call's threads only.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/cancel.h"
#include "common/pool.h"

#include "storage/fs.h"
#include "storage/staging.h"
#include "storage/test_support.h"

namespace qb {
namespace {

using namespace qb::testing;

std::span<const std::byte> bytes(std::string_view text) { return std::as_bytes(std::span(text)); }

// Exits 0 when every step after the cancellation failed as it should, or
// with the number of the first step that did not.
[[noreturn]] void cancel_midway(const stdfs::path& dir) {
  auto staging = StagingFile::create(dir);
  if (!staging || !staging->write_all(bytes("half")).has_value()) std::_Exit(10);
  write_file(dir / "kept", "kept");
  const stdfs::path staged = staging->path();

  fs::cancel_file_work();
  if (!fs::file_work_cancelled()) std::_Exit(1);
  if (staging->write_all(bytes("more")).has_value()) std::_Exit(2);
  if (staging->sync().has_value()) std::_Exit(3);
  if (staging->publish_replace(dir / "final").has_value()) std::_Exit(4);
  if (fs::create_exclusive(dir / "new", 0600) != -ECANCELED) std::_Exit(5);
  if (fs::open_read(dir / "kept") != -ECANCELED) std::_Exit(6);
  if (fs::make_dir(dir / "sub", 0700) != -ECANCELED) std::_Exit(7);
  if (fs::rename_no_replace(dir / "kept", dir / "moved") != -ECANCELED) std::_Exit(8);
  // A folder a rename published into is still synced: refusing it would
  // report as failed a file that is in place for good.
  {
    fs::UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
    if (fs::sync_dir(folder.get()) != 0) std::_Exit(13);
  }
  // Undoing still works: a failed publish removed its staging file, and
  // deleting the file the work had made succeeds.
  if (stdfs::exists(staged)) std::_Exit(9);
  if (fs::unlink(dir / "kept") != 0) std::_Exit(11);
  std::_Exit(names_in(dir).empty() ? 0 : 12);
}

TEST(CancelFileWork, LaterStepsFailAndDeletingStillWorks) {
  TempDir tmp;
  EXPECT_EXIT(cancel_midway(tmp.path()), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{});
  // This process never cancelled: its own file work goes on.
  EXPECT_FALSE(fs::file_work_cancelled());
  const int fd = fs::create_exclusive(tmp / "after", 0600);
  EXPECT_GE(fd, 0);
  if (fd >= 0) fs::close(fd);
}

// A call's token stops the file work of the threads working for that call:
// its own thread and the workers of a pool it makes, not any other thread.
TEST(CancelToken, StopsTheFileWorkOfItsCallOnly) {
  TempDir tmp;
  write_file(tmp / "kept", "kept");
  CancelToken token;
  {
    const CancelScope scope(&token);
    EXPECT_FALSE(cancel_requested());
    std::atomic<int> refused{0};
    {
      WorkerPool pool(3);
      token.cancel();
      for (int i = 0; i < 3; ++i) {
        pool.submit([&] {
          if (fs::open_read(tmp / "kept") == -ECANCELED) ++refused;
        });
      }
      // Leaving the scope waits for the tasks.
    }
    EXPECT_EQ(refused, 3);
    EXPECT_TRUE(fs::file_work_cancelled());
    EXPECT_EQ(fs::open_read(tmp / "kept"), -ECANCELED);
    EXPECT_EQ(fs::create_exclusive(tmp / "new", 0600), -ECANCELED);
    std::atomic<bool> other_ok{false};
    std::thread other([&] {
      const int fd = fs::open_read(tmp / "kept");
      other_ok = fd >= 0;
      if (fd >= 0) fs::close(fd);
    });
    other.join();
    EXPECT_TRUE(other_ok);
    // Deleting still works, so a cancelled call can undo what it made.
    EXPECT_EQ(fs::unlink(tmp / "kept"), 0);
  }
  // Out of the scope this thread works for no call.
  EXPECT_FALSE(fs::file_work_cancelled());
  const int fd = fs::create_exclusive(tmp / "after", 0600);
  EXPECT_GE(fd, 0);
  if (fd >= 0) fs::close(fd);
}

// The pool's loops stop handing out items once the call is cancelled, on
// its workers and without them alike.
TEST(CancelToken, StopsThePoolsLoopsBetweenItems) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    CancelToken token;
    const CancelScope scope(&token);
    WorkerPool pool(threads);
    std::atomic<std::size_t> ran{0};
    std::size_t done = 0;
    auto r = pool.ordered_for(
        1000, 8,
        [&](std::size_t) -> Result<void> {
          ++ran;
          return {};
        },
        [&](std::size_t i) -> Result<void> {
          ++done;
          if (i == 10) token.cancel();
          return {};
        });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), cancelled_text());
    EXPECT_EQ(done, 11u);
    EXPECT_LE(ran.load(), 11u + 8u);
  }
}

}  // namespace
}  // namespace qb
