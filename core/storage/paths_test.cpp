/*
 * Exercises the path functions against real temporary folders, comparing whole messages because
 * callers receive them as they are. Cases that are hard to produce on a real disk, such as a lost
 * race or a refused inspection, are made by replacing single entries of the operations table
 * through FaultScope. The expected texts after the colon are the system's own error strings.
 * MediaFolder is not called here; the tests cover the functions that return paths.
 */
#include "storage/paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "storage/test_support.h"

namespace qb {
namespace {

using namespace qb::testing;

// The folders in the table need not exist, because the answer comes from the text alone.
TEST(ProjectDir, ParentWithoutTouchingTheDisk) {
  struct {
    const char* path;
    const char* expected;  // a folder, or the message
    bool ok;
  } cases[] = {
      {"/a/b/p.quiltbox", "/a/b", true},
      {"/p.quiltbox", "/", true},
      {"/a/b/", "/a", true},
      {"/a//b//p.quiltbox", "/a//b", true},
      {"/a/b/.", "/a", true},
      {"/a/./p.quiltbox", "/a", true},
      {"/a/..", "/a", true},
      {"/./p.quiltbox", "/", true},
      {"/no/such/folder/p.quiltbox", "/no/such/folder", true},
      {"relative/p.quiltbox", "Project path must be absolute", false},
      {"", "Project path must be absolute", false},
      {"/", "Project has no parent directory", false},
      {"//", "Project has no parent directory", false},
      {"/.", "Project has no parent directory", false},
      {"/./", "Project has no parent directory", false},
  };
  for (const auto& c : cases) {
    auto dir = project_dir(c.path);
    if (c.ok) {
      // The message after << is evaluated only when the assertion fails, so error() is not called
      // on a result that holds a value.
      ASSERT_TRUE(dir.has_value()) << c.path << ": " << dir.error();
      EXPECT_EQ(dir->string(), c.expected) << c.path;
    } else {
      ASSERT_FALSE(dir.has_value()) << c.path;
      EXPECT_EQ(dir.error(), c.expected) << c.path;
    }
  }
}

TEST(MediaDir, CreatesOnceThenReturnsIt) {
  TempDir tmp;
  std::string project = (tmp / "p.quiltbox").string();
  auto first = media_dir(project);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, tmp / "Media");
  EXPECT_TRUE(stdfs::is_directory(tmp / "Media"));
  // The file shows that the second call takes the existing folder as it is and does not empty or
  // replace it.
  write_file(tmp / "Media" / "keep.jpg", "x");
  auto second = media_dir(project);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(names_in(tmp / "Media"), std::set<std::string>{"keep.jpg"});
}

TEST(MediaDir, RefusesWhatIsNotARealDirectory) {
  TempDir tmp, elsewhere;
  std::string project = (tmp / "p.quiltbox").string();
  // The link leads to a real, usable folder and is still refused: what counts is the kind of the
  // name itself.
  stdfs::create_directory_symlink(elsewhere.path(), tmp / "Media");
  auto linked = media_dir(project);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error(), "Media must be a real directory, not a file or symlink");
  // No a.jpg exists anywhere, yet the message is about Media, because the folder is checked before
  // the file.
  EXPECT_EQ(managed_path(project, "Media/a.jpg").error(), "Media must be a real directory");

  stdfs::remove(tmp / "Media");
  write_file(tmp / "Media", "not a folder");
  EXPECT_EQ(media_dir(project).error(), "Media must be a real directory, not a file or symlink");

  // Media is missing, so a creation is tried, but only one level is made and the missing parent
  // turns into this error.
  EXPECT_EQ(media_dir("/no/such/folder/p.quiltbox").error(),
            "Cannot create Media folder: No such file or directory");
  EXPECT_EQ(media_dir("Media").error(), "Project path must be absolute");
}

TEST(MediaDir, SystemFailuresAreReported) {
  TempDir tmp;
  std::string project = (tmp / "p.quiltbox").string();
  {
    FaultScope faults;
    // An error other than ENOENT must be reported at once. Taking it for a missing folder would
    // lead to a creation attempt and a different message.
    faults.ops().inspect = [](const char*, fs::Info*) { return -EACCES; };
    EXPECT_EQ(media_dir(project).error(), "Cannot inspect Media folder: Permission denied");
  }
}

// Two imports into a project without Media: the one whose creation loses
// the race takes the folder the other made, checked as any existing one is.
TEST(MediaDir, AFolderMadeByAConcurrentCallIsCheckedAndTaken) {
  TempDir tmp, elsewhere;
  std::string project = (tmp / "p.quiltbox").string();
  // The replacement is a lambda without captures, so what it needs from the test has to be in a
  // static.
  static stdfs::path g_made_instead;
  FaultScope faults;
  faults.ops().make_dir = [](const char* path, mode_t mode) {
    // Plays the rival first, making a folder or, when a path is set, a link. The real call that
    // follows then finds the name taken and returns -EEXIST. Using system_ops directly keeps the
    // replacement from calling itself.
    if (g_made_instead.empty()) fs::system_ops().make_dir(path, mode);
    else stdfs::create_directory_symlink(g_made_instead, path);
    return fs::system_ops().make_dir(path, mode);
  };
  auto taken = media_dir(project);
  ASSERT_TRUE(taken.has_value()) << taken.error();
  EXPECT_EQ(*taken, tmp / "Media");

  // Second round: the rival leaves a link to a real folder. Losing the race must not skip the
  // check on what was found.
  stdfs::remove(tmp / "Media");
  g_made_instead = elsewhere.path();
  EXPECT_EQ(media_dir(project).error(), "Media must be a real directory, not a file or symlink");
  // The static outlives the test, so it is emptied for a repeated run in the same process.
  g_made_instead.clear();
}

TEST(PreviewDir, NoneCreateAndRefusals) {
  TempDir tmp;
  std::string project = (tmp / "p.quiltbox").string();
  stdfs::path previews = tmp / "Media" / ".quiltbox-previews";

  // Media does not exist yet, and asking for previews does not create it.
  EXPECT_EQ(preview_dir(project, true).error(), "Cannot create preview folder: No such file or directory");
  stdfs::create_directory(tmp / "Media");
  auto none = preview_dir(project, false);
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->has_value());
  // Looking with create false must leave the disk unchanged.
  EXPECT_FALSE(stdfs::exists(previews));

  auto made = preview_dir(project, true);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(**made, previews);
  EXPECT_TRUE(stdfs::is_directory(previews));
  // The folder is already there, so the creation reports -EEXIST, which is accepted as long as the
  // inspection finds a directory.
  auto again = preview_dir(project, true);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(**preview_dir(project, false), previews);

  stdfs::remove(previews);
  stdfs::create_directory_symlink(tmp.path(), previews);
  // Both modes have to refuse the link. With create true the name is merely taken at first, and
  // only the inspection that follows turns it down.
  for (bool create : {false, true}) {
    EXPECT_EQ(preview_dir(project, create).error(),
              "Preview folder must be a real directory, not a file or symlink");
  }
  stdfs::remove(previews);
  write_file(previews, "");
  EXPECT_EQ(preview_dir(project, false).error(), "Preview folder must be a real directory, not a file or symlink");

  FaultScope faults;
  // With create false the inspection is the first call to the disk, so EIO reaches the message
  // directly.
  faults.ops().inspect = [](const char*, fs::Info*) { return -EIO; };
  EXPECT_EQ(preview_dir(project, false).error(), "Cannot inspect preview folder: Input/output error");
}

TEST(ManagedPath, ResolvesOnlyRegularFilesDirectlyInMedia) {
  TempDir tmp;
  std::string project = (tmp / "p.quiltbox").string();
  EXPECT_EQ(managed_path(project, "Media/a.jpg").error(), "Cannot access Media folder: No such file or directory");

  stdfs::create_directories(tmp / "Media" / ".quiltbox-previews");
  stdfs::create_directory(tmp / "Media" / "dir.jpg");
  write_file(tmp / "Media" / "a.jpg", "photo");
  write_file(tmp / "Media" / ".quiltbox-previews" / "p.png", "preview");
  write_file(tmp / "outside.jpg", "secret");
  // One link stays inside Media and the other leads out of it. Both are refused alike, since the
  // target plays no part.
  stdfs::create_symlink(tmp / "Media" / "a.jpg", tmp / "Media" / "link.jpg");
  stdfs::create_symlink(tmp / "outside.jpg", tmp / "Media" / "escape.jpg");

  auto found = managed_path(project, "Media/a.jpg");
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, tmp / "Media" / "a.jpg");
  // A doubled slash is accepted as another spelling of the same file.
  EXPECT_TRUE(managed_path(project, "Media//a.jpg").has_value());

  // Grouped by the step that refuses: the first seven fail validation, the missing file fails the
  // inspection, and the last four exist but are not regular files.
  struct {
    const char* relative;
    const char* message;
  } refused[] = {
      {"/etc/passwd", "Invalid media path"},
      {"Media/../outside.jpg", "Invalid media path"},
      {"Media/..", "Invalid media path"},
      {"Media\\a.jpg", "Invalid media path"},
      {"Media/.quiltbox-previews/p.png", "Invalid media path"},
      {"Media/sub/a.jpg", "Invalid media path"},
      {"outside.jpg", "Invalid media path"},
      {"Media/missing.jpg", "Missing media Media/missing.jpg: No such file or directory"},
      {"Media/link.jpg", "Media is not a regular file: Media/link.jpg"},
      {"Media/escape.jpg", "Media is not a regular file: Media/escape.jpg"},
      {"Media/dir.jpg", "Media is not a regular file: Media/dir.jpg"},
      {"Media/.quiltbox-previews", "Media is not a regular file: Media/.quiltbox-previews"},
  };
  for (const auto& c : refused) {
    auto result = managed_path(project, c.relative);
    ASSERT_FALSE(result.has_value()) << c.relative;
    EXPECT_EQ(result.error(), c.message) << c.relative;
  }
  // A NUL byte would cut the path short at the system boundary and name
  // another file, so it never reaches the disk as a shorter name.
  std::string cut("Media/a.jpg\0.png", 16);
  // The length of 16 keeps the bytes after the NUL: 11 for "Media/a.jpg", 1 for the NUL and 4 for
  // ".png". Since a.jpg exists, a shortened name would have been found, so the error shows that no
  // cut took place.
  EXPECT_EQ(managed_path(project, cut).error(), "Missing media " + cut + ": Invalid argument");
}

// Only Media and what lies in it must not be links. A link further up the path is followed as
// usual, so a project opened through one works in all three functions.
TEST(ManagedPath, ProjectFolderMayBeReachedThroughALink) {
  TempDir tmp, links;
  stdfs::create_directory(tmp / "Media");
  write_file(tmp / "Media" / "a.jpg", "photo");
  stdfs::create_directory_symlink(tmp.path(), links / "project");
  std::string project = (links / "project" / "p.quiltbox").string();
  auto found = managed_path(project, "Media/a.jpg");
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(read_file(*found), "photo");
  EXPECT_TRUE(media_dir(project).has_value());
  EXPECT_TRUE(preview_dir(project, true).has_value());
}

}  // namespace
}  // namespace qb
