// Cancelling file work cannot be taken back, so each check runs in a child
// process of its own and reports through its exit status.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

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

}  // namespace
}  // namespace qb
