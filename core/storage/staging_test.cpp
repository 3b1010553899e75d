#include "storage/staging.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <cerrno>
#include <regex>

#include "storage/test_support.h"

namespace qb {
namespace {

using namespace qb::testing;

// A view, not a copy: the text must outlive the span, as the string literals passed here do.
std::span<const std::byte> bytes(std::string_view text) { return std::as_bytes(std::span(text)); }

TEST(StagingFile, NameModeAndPublishReplace) {
  UmaskScope mask(022);
  TempDir tmp;
  write_file(tmp / "final", "old");
  auto staging = StagingFile::create(tmp.path());
  ASSERT_TRUE(staging.has_value()) << staging.error();
  stdfs::path staged = staging->path();
  EXPECT_EQ(staged.parent_path(), tmp.path());
  EXPECT_TRUE(std::regex_match(staged.filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6})")));
  EXPECT_EQ(permissions(staged), 0600u);
  ASSERT_TRUE(staging->write_all(bytes("new content")).has_value());
  ASSERT_TRUE(staging->sync().has_value());
  EXPECT_EQ(read_file(tmp / "final"), "old");  // nothing visible before publishing
  ASSERT_TRUE(staging->publish_replace(tmp / "final").has_value());
  EXPECT_EQ(read_file(tmp / "final"), "new content");
  EXPECT_EQ(permissions(tmp / "final"), 0644u);
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"final"});
}

// A published file gets the mode every other program of the user would give
// it; the staging file stays private whatever the mask, until the rename.
TEST(StagingFile, PublishedFilesTakeTheUsersUmask) {
  const struct {
    mode_t mask;
    unsigned published;
  } cases[] = {{022, 0644}, {002, 0664}, {077, 0600}, {0, 0666}};
  for (const auto& c : cases) {
    UmaskScope mask(c.mask);
    TempDir tmp;
    for (bool replace : {true, false}) {
      auto staging = StagingFile::create(tmp.path());
      ASSERT_TRUE(staging.has_value()) << staging.error();
      EXPECT_EQ(permissions(staging->path()), 0600u) << std::oct << c.mask;
      const stdfs::path final_path = tmp / (replace ? "replaced" : "new");
      if (replace) {
        ASSERT_TRUE(staging->publish_replace(final_path).has_value());
      } else {
        ASSERT_TRUE(staging->publish_no_replace(final_path).value_or(false));
      }
      EXPECT_EQ(permissions(final_path), c.published) << std::oct << c.mask << " replace " << replace;
    }
  }
}

TEST(StagingFile, AModeThatCannotBeSetFailsThePublishAndLeavesNothing) {
  FaultScope faults;
  faults.ops().change_mode = [](int, mode_t) { return -EPERM; };
  TempDir tmp;
  write_file(tmp / "final", "old");
  for (bool replace : {true, false}) {
    auto staging = StagingFile::create(tmp.path());
    ASSERT_TRUE(staging.has_value()) << staging.error();
    if (replace) {
      EXPECT_FALSE(staging->publish_replace(tmp / "final").has_value());
    } else {
      EXPECT_FALSE(staging->publish_no_replace(tmp / "other").has_value());
    }
    EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"final"});
    EXPECT_EQ(read_file(tmp / "final"), "old");
  }
}

TEST(StagingFile, DeletedWhenDroppedOrWhenPublishingFails) {
  TempDir tmp;
  {
    auto staging = StagingFile::create(tmp.path());
    ASSERT_TRUE(staging.has_value());
    ASSERT_TRUE(staging->write_all(bytes("abandoned")).has_value());
    // Both objects end at the closing brace. One name here shows that the move neither deleted the
    // file nor made a second one.
    StagingFile moved = std::move(*staging);
    EXPECT_EQ(names_in(tmp.path()).size(), 1u);
  }
  EXPECT_TRUE(names_in(tmp.path()).empty());

  auto staging = StagingFile::create(tmp.path());
  ASSERT_TRUE(staging.has_value());
  // The rename fails because the parent folder is missing. `staging` is still alive at the listing
  // below, so the failed publish must have deleted the file itself.
  auto published = staging->publish_replace(tmp / "no" / "such" / "folder");
  ASSERT_FALSE(published.has_value());
  EXPECT_EQ(published.error(), "No such file or directory");
  EXPECT_TRUE(names_in(tmp.path()).empty());

  EXPECT_EQ(StagingFile::create(tmp / "missing").error(), "No such file or directory");
}

int g_taken = 0;

TEST(StagingFile, DrawsAnotherNameWhenOneIsTaken) {
  TempDir tmp;
  FaultScope faults;
  g_taken = 0;
  faults.ops().create_exclusive = [](const char* path, mode_t mode) {
    // The first three calls see 0, 1 and 2 and are refused; the fourth sees 3 and goes through,
    // leaving the counter at 4.
    if (g_taken++ < 3) return -EEXIST;
    // Goes to system_ops() because ops() now holds this very lambda and would recurse.
    return fs::system_ops().create_exclusive(path, mode);
  };
  auto staging = StagingFile::create(tmp.path());
  ASSERT_TRUE(staging.has_value()) << staging.error();
  EXPECT_EQ(g_taken, 4);

  // With every name taken, create must give up and report the error instead of drawing names
  // forever.
  faults.ops().create_exclusive = [](const char*, mode_t) { return -EEXIST; };
  EXPECT_EQ(StagingFile::create(tmp.path()).error(), "File exists");
}

// Expects an empty `dir`, since the last check compares its whole listing. Both staging objects
// are still alive there, so the refused and the published one must each have removed their
// temporary name already.
void expect_no_replace(const stdfs::path& dir) {
  write_file(dir / "taken", "first");
  auto loser = StagingFile::create(dir);
  ASSERT_TRUE(loser.has_value());
  ASSERT_TRUE(loser->write_all(bytes("second")).has_value());
  auto refused = loser->publish_no_replace(dir / "taken");
  ASSERT_TRUE(refused.has_value()) << refused.error();
  // A taken name is an answer, not an error: the result holds a value, and that value is false.
  EXPECT_FALSE(*refused);
  EXPECT_EQ(read_file(dir / "taken"), "first");

  auto winner = StagingFile::create(dir);
  ASSERT_TRUE(winner.has_value());
  ASSERT_TRUE(winner->write_all(bytes("fresh")).has_value());
  auto made = winner->publish_no_replace(dir / "fresh");
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_TRUE(*made);
  EXPECT_EQ(read_file(dir / "fresh"), "fresh");
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"fresh", "taken"}));
}

TEST(StagingFile, PublishNoReplaceNeverReplaces) {
  TempDir tmp;
  expect_no_replace(tmp.path());
}

TEST(StagingFile, PublishNoReplaceKeepsItsGuaranteeWithoutExclusiveRename) {
  // Each of these answers means that exclusive rename is unavailable, so the same guarantee has to
  // hold by another route.
  for (int answer : {-EINVAL, -ENOSYS, -ENOTSUP}) {
    static int s_answer;
    s_answer = answer;
    TempDir tmp;
    FaultScope faults;
    faults.ops().rename_exclusive = [](const char*, const char*) { return s_answer; };
    expect_no_replace(tmp.path());
  }
  // Any other refusal is a failure, and the staging file goes.
  TempDir tmp;
  FaultScope faults;
  faults.ops().rename_exclusive = [](const char*, const char*) { return -EXDEV; };
  auto staging = StagingFile::create(tmp.path());
  ASSERT_TRUE(staging.has_value());
  EXPECT_EQ(staging->publish_no_replace(tmp / "x").error(), "Invalid cross-device link");
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(StagingFile, WriteAndSyncFailuresAreReported) {
  TempDir tmp;
  FaultScope faults;
  // A device that takes a few bytes at a time, then fills up.
  faults.ops().write = [](int, const void*, std::size_t size) -> ssize_t {
    // Ten bytes are offered: three calls take two each, six in all, and the fourth fails with four
    // still unwritten. write_all must therefore continue after short writes and still report the
    // later error.
    static int calls = 0;
    return ++calls < 4 ? static_cast<ssize_t>(std::min<std::size_t>(size, 2)) : -ENOSPC;
  };
  faults.ops().data_sync = [](int) { return -EIO; };
  auto staging = StagingFile::create(tmp.path());
  ASSERT_TRUE(staging.has_value());
  EXPECT_EQ(staging->write_all(bytes("0123456789")).error(), "No space left on device");
  EXPECT_EQ(staging->sync().error(), "Input/output error");
  staging->discard();
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

// Until its folder is synced a rename can be lost in a power cut, so the
// folder is synced after every publish, in both kinds of staging file; a
// failing folder sync is a failed publish even though the file is in place.
int g_synced_dirs = 0;

TEST(StagingFile, PublishingSyncsTheFolder) {
  TempDir tmp;
  FaultScope faults;
  // Counts the call and still performs the real sync, so publishing succeeds as usual.
  faults.ops().sync_dir = [](int fd) {
    ++g_synced_dirs;
    return fs::system_ops().sync_dir(fd);
  };
  g_synced_dirs = 0;
  fs::UniqueFd dir(fs::open_dir(AT_FDCWD, tmp.path(), false));
  auto by_path = StagingFile::create(tmp.path());
  auto in_folder = StagingFile::create_at(dir.get(), tmp.path());
  ASSERT_TRUE(by_path && in_folder);
  ASSERT_TRUE(by_path->publish_replace(tmp / "a"));
  EXPECT_EQ(g_synced_dirs, 1);
  // value_or(false) makes an error and a taken name both fail the assertion.
  ASSERT_TRUE(in_folder->publish_no_replace(tmp / "b").value_or(false));
  EXPECT_EQ(g_synced_dirs, 2);

  // From here on each folder sync fails, after the rename has already happened.
  faults.ops().sync_dir = [](int) { return -EIO; };
  auto failing = StagingFile::create_at(dir.get(), tmp.path());
  ASSERT_TRUE(failing);
  ASSERT_TRUE(failing->write_all(bytes("complete")));
  EXPECT_EQ(failing->publish_replace(tmp / "c").error(), "Input/output error");
  EXPECT_EQ(read_file(tmp / "c"), "complete");
  // A name that was free is given back, so nothing the caller did not know
  // it made is left.
  auto refused = StagingFile::create_at(dir.get(), tmp.path());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->publish_no_replace(tmp / "d").error(), "Input/output error");
  // "c" stays because a replace cannot bring back what it overwrote, while "d" was a new name and
  // is removed again.
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"a", "b", "c"}));
}

// A staging file made in an open folder stays in that folder when the
// folder's path is given to another folder meanwhile.
TEST(StagingFile, InAnOpenFolderFollowsTheFolderNotItsPath) {
  TempDir tmp;
  stdfs::create_directory(tmp / "real");
  // Opened before the rename below: the descriptor stays with the folder itself, whatever it is
  // called later.
  fs::UniqueFd dir(fs::open_dir(AT_FDCWD, tmp / "real", false));
  auto staging = StagingFile::create_at(dir.get(), tmp / "real");
  ASSERT_TRUE(staging);
  ASSERT_TRUE(staging->write_all(bytes("photo")));
  stdfs::rename(tmp / "real", tmp / "moved");
  stdfs::create_directory(tmp / "real");
  // By now this path leads to the new, empty "real". Only "p.jpg" is taken from it and resolved in
  // the open folder, so the file arrives in "moved".
  ASSERT_TRUE(staging->publish_replace(tmp / "real" / "p.jpg"));
  EXPECT_EQ(read_file(tmp / "moved" / "p.jpg"), "photo");
  EXPECT_TRUE(names_in(tmp / "real").empty());
}

// Makes `path` look last changed `seconds` ago.
void age(const stdfs::path& path, int seconds) {
  const timespec when[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Only what has the staging name, owner, private mode and the age of an
// abandoned staging file goes; anything that merely looks like one stays.
TEST(StaleStaging, RemovesOnlyAbandonedStagingFiles) {
  TempDir tmp;
  const int old = static_cast<int>(kStaleStagingSeconds) + 60;
  struct Entry {
    const char* name;
    int age;
    unsigned mode;
    bool removed;
  };
  const Entry files[] = {
      {".tmpAb12Cd", old, 0600, true},    // abandoned
      {".tmpZZZZZ9", old, 0400, true},    // still private
      {".tmpAb12Ce", 60, 0600, false},    // a live write
      {".tmpAb12Cf", old, 0644, false},   // published mode: not ours to judge
      {".tmpAb12C", old, 0600, false},    // too short
      {".tmpAb12Cdd", old, 0600, false},  // too long
      {".tmpAb-2Cd", old, 0600, false},   // not from the alphabet
      {"tmpAb12Cde", old, 0600, false},   // no dot
      {"photo.jpg", old, 0600, false},
  };
  for (const Entry& f : files) {
    write_file(tmp / f.name, "x");
    ::chmod((tmp / f.name).c_str(), f.mode);
    age(tmp / f.name, f.age);
  }
  stdfs::create_directory(tmp / ".tmpFolder");
  age(tmp / ".tmpFolder", old);
  stdfs::create_symlink(tmp / "photo.jpg", tmp / ".tmpLinkTo");
  age(tmp / ".tmpLinkTo", old);
  if (::geteuid() == 0) {
    write_file(tmp / ".tmpOthers", "x");
    ::chmod((tmp / ".tmpOthers").c_str(), 0600);
    ASSERT_EQ(::chown((tmp / ".tmpOthers").c_str(), 65534, 65534), 0);
    age(tmp / ".tmpOthers", old);
  }

  remove_stale_staging(tmp.path());
  for (const Entry& f : files) EXPECT_EQ(stdfs::exists(stdfs::symlink_status(tmp / f.name)), !f.removed) << f.name;
  EXPECT_TRUE(stdfs::is_directory(tmp / ".tmpFolder"));
  EXPECT_TRUE(stdfs::is_symlink(tmp / ".tmpLinkTo"));
  if (::geteuid() == 0) {
    EXPECT_TRUE(stdfs::exists(tmp / ".tmpOthers"));
  }
  EXPECT_TRUE(stdfs::exists(tmp / "photo.jpg"));  // the link's target too
  remove_stale_staging(tmp / "missing");           // nothing to tidy is no failure
}

}  // namespace
}  // namespace qb
