/*
 * Checks that saving a project under a new path carries its photos and cached previews along, and
 * that a refused or failed save takes back what it copied. A typical test builds an OldProject
 * folder and an empty target folder, runs save_as, then compares listings and contents. The order
 * under test is document and path checks first, then photos and previews, and the project file
 * last, so a failure can leave empty folders but no copied files unless deleting them fails too.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "document/project_json.h"
#include "storage/digest.h"
#include "storage/paths.h"
#include "storage/project_io.h"
#include "storage/test_support.h"

namespace qb {
namespace {

using namespace qb::testing;

// Neither asset is placed in a layout, yet both photos must be copied, since save_as goes by the
// asset list. The double slash in the second path is accepted and comes back unchanged in error
// texts.
Project sample() {
  Project p;
  p.assets = {{"a1", "one.jpg", "Media/a1.jpg", 10, 20}, {"a2", "two.png", "Media//a2.png", 30, 40}};
  Layout l;
  l.id = "L1";
  l.width_cm = 50;
  l.height_cm = 40;
  l.border_color = "#000000";
  p.layouts = {l};
  return p;
}

// An old project folder: the project file, both photos, an unreferenced
// photo, and a cached preview for the first photo only.
struct OldProject {
  // Declared first because members are initialised in order and path is built from it.
  TempDir dir;
  std::string path = (dir / "old.quiltbox").string();
  std::string text = encode_project_file(sample());

  OldProject() {
    stdfs::create_directories(dir / "Media" / ".quiltbox-previews");
    write_file(dir / "Media" / "a1.jpg", "first photo");
    write_file(dir / "Media" / "a2.png", "second photo");
    write_file(dir / "Media" / "stray.jpg", "not in the document");
    write_file(dir / "Media" / ".quiltbox-previews" / preview("Media/a1.jpg", "a1.jpg", 10, 20), "preview of a1");
    write_file(path, text);
  }
  // The photo's location is part of the input, so a name worked out for the old folder may not fit
  // the copy. The new-folder test therefore asks again with the copied file.
  std::string preview(const char* relative, const char* file, std::uint32_t w, std::uint32_t h) const {
    return *preview_name(relative, dir / "Media" / file, w, h);
  }
  void expect_unchanged() const {
    EXPECT_EQ(read_file(path), text);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"Media", "old.quiltbox"}));
    EXPECT_EQ(names_in(dir / "Media"), (std::set<std::string>{".quiltbox-previews", "a1.jpg", "a2.png", "stray.jpg"}));
  }
};

TEST(SaveAs, SameFolderWritesOnlyTheNewFile) {
  OldProject old;
  // All three name the old folder, though the last two differ as text, so the folders cannot be
  // compared as plain strings.
  for (const std::string& spelling : {old.dir.path().string() + "/new.quiltbox", old.dir.path().string() + "/./new.quiltbox",
                                      old.dir.path().string() + "//new.quiltbox"}) {
    ASSERT_TRUE(save_as(old.path, spelling, sample()).has_value()) << spelling;
    EXPECT_EQ(read_file(old.dir / "new.quiltbox"), old.text);
    stdfs::remove(old.dir / "new.quiltbox");
    old.expect_unchanged();
  }
  // An inner "." in the old path names the same folder too.
  ASSERT_TRUE(save_as(old.dir.path().string() + "/./old.quiltbox", old.dir.path().string() + "/x", sample()));
  EXPECT_TRUE(stdfs::exists(old.dir / "x"));
}

TEST(SaveAs, NewFolderGetsPhotosPreviewsThenTheProjectFile) {
  OldProject old;
  TempDir fresh;
  std::string path = (fresh / "new.quiltbox").string();
  ASSERT_TRUE(save_as(old.path, path, sample()).has_value());

  // The text is the same byte for byte: asset paths are relative to the project file's folder and
  // stay valid beside the copied Media folder.
  EXPECT_EQ(read_file(path), old.text);
  EXPECT_EQ(names_in(fresh / "Media"), (std::set<std::string>{".quiltbox-previews", "a1.jpg", "a2.png"}));
  EXPECT_EQ(read_file(fresh / "Media" / "a1.jpg"), "first photo");
  EXPECT_EQ(read_file(fresh / "Media" / "a2.png"), "second photo");
  // The preview is named for the copy, so the preview operation finds it there.
  std::string name = *preview_name("Media/a1.jpg", fresh / "Media" / "a1.jpg", 10, 20);
  EXPECT_EQ(names_in(fresh / "Media" / ".quiltbox-previews"), std::set<std::string>{name});
  EXPECT_EQ(read_file(fresh / "Media" / ".quiltbox-previews" / name), "preview of a1");
  old.expect_unchanged();
  EXPECT_EQ(*read(path), sample());
}

TEST(SaveAs, WithoutOldPreviewFolderCopiesNoPreviews) {
  OldProject old;
  stdfs::remove_all(old.dir / "Media" / ".quiltbox-previews");
  TempDir fresh;
  ASSERT_TRUE(save_as(old.path, (fresh / "p").string(), sample()).has_value());
  EXPECT_EQ(names_in(fresh / "Media"), (std::set<std::string>{"a1.jpg", "a2.png"}));
}

TEST(SaveAs, FailureRemovesExactlyTheFilesItCreated) {
  OldProject old;
  TempDir fresh;
  std::string path = (fresh / "new.quiltbox").string();
  stdfs::create_directory(fresh / "Media");
  // copy_new answers false for a file that already matches, so a1.jpg is not among those created
  // and survives the rollback.
  write_file(fresh / "Media" / "a1.jpg", "first photo");  // already there, same content
  write_file(fresh / "Media" / "other.jpg", "unrelated");

  // The last step, writing the project file, fails: everything copied goes.
  {
    FaultScope faults;
    // Photos and previews are published by the no-replace rename and pass; the project file alone
    // uses the replacing one, so the fault strikes at the last step.
    faults.ops().rename_replace = [](const char*, const char*) { return -EACCES; };
    EXPECT_EQ(save_as(old.path, path, sample()).error(), "Cannot publish project: Permission denied");
  }
  EXPECT_EQ(names_in(fresh.path()), std::set<std::string>{"Media"});
  EXPECT_EQ(names_in(fresh / "Media"), (std::set<std::string>{".quiltbox-previews", "a1.jpg", "other.jpg"}));
  EXPECT_TRUE(names_in(fresh / "Media" / ".quiltbox-previews").empty());
  EXPECT_EQ(read_file(fresh / "Media" / "a1.jpg"), "first photo");

  // A name taken by other content: the conflict is reported, a1 is kept as it was.
  write_file(fresh / "Media" / "a2.png", "different");
  EXPECT_EQ(save_as(old.path, path, sample()).error(),
            "Media filename conflict: " + (fresh / "Media" / "a2.png").string());
  EXPECT_EQ(names_in(fresh / "Media"), (std::set<std::string>{".quiltbox-previews", "a1.jpg", "a2.png", "other.jpg"}));
  EXPECT_EQ(read_file(fresh / "Media" / "a2.png"), "different");
  EXPECT_FALSE(stdfs::exists(path));
  old.expect_unchanged();
}

TEST(SaveAs, MissingPhotoLeavesNoCopies) {
  OldProject old;
  TempDir fresh;
  stdfs::remove(old.dir / "Media" / "a2.png");
  EXPECT_EQ(save_as(old.path, (fresh / "p").string(), sample()).error(),
            "Missing media Media//a2.png: No such file or directory");
  EXPECT_EQ(names_in(fresh.path()), std::set<std::string>{"Media"});
  // The folders already exist when the missing photo is reported, and they remain because rollback
  // deletes files only. No copy of a1.jpg is left, although that photo was present.
  EXPECT_EQ(names_in(fresh / "Media"), std::set<std::string>{".quiltbox-previews"});
  EXPECT_TRUE(names_in(fresh / "Media" / ".quiltbox-previews").empty());
}

std::string g_undeletable;

TEST(SaveAs, RollbackNamesFilesItCouldNotDelete) {
  OldProject old;
  TempDir fresh;
  g_undeletable = (fresh / "Media" / "a1.jpg").string();
  FaultScope faults;
  faults.ops().rename_replace = [](const char*, const char*) { return -EIO; };
  // Matches by exact text, so it depends on rollback unlinking by full path. Other deletions go
  // through, which is how the listing below shows that a2.png was removed despite the failure on
  // a1.jpg.
  faults.ops().unlink = [](const char* p) {
    return p == g_undeletable ? -EACCES : fs::system_ops().unlink(p);
  };
  EXPECT_EQ(save_as(old.path, (fresh / "p").string(), sample()).error(),
            "Cannot publish project: Input/output error; cleanup failed: " + g_undeletable + ": Permission denied");
  EXPECT_EQ(names_in(fresh / "Media"), (std::set<std::string>{".quiltbox-previews", "a1.jpg"}));
}

TEST(SaveAs, PathsThatLeaveMediaAreRefused) {
  struct {
    const char* what;
    const char* asset_path;
    const char* message;
  } forms[] = {
      {"absolute", "/etc/passwd", "Invalid or duplicate project asset"},
      {"parent", "Media/../old.quiltbox", "Invalid or duplicate project asset"},
      {"backslash", "Media\\a1.jpg", "Invalid or duplicate project asset"},
      {"subfolder", "Media/sub/a1.jpg", "Invalid or duplicate project asset"},
      {"preview folder", "Media/.quiltbox-previews/x.png", "Invalid or duplicate project asset"},
  };
  for (const auto& c : forms) {
    OldProject old;
    TempDir fresh;
    Project p = sample();
    // Validation of the document refuses these before anything is created, so not even a Media
    // folder appears in the target. write must give the same answer as save_as.
    p.assets[1].path = c.asset_path;
    EXPECT_EQ(save_as(old.path, (fresh / "p").string(), p).error(), c.message) << c.what;
    EXPECT_EQ(write((fresh / "p").string(), p).error(), c.message) << c.what;
    EXPECT_TRUE(names_in(fresh.path()).empty()) << c.what;
  }

  {
    OldProject old;
    TempDir fresh, elsewhere;
    write_file(elsewhere / "secret.jpg", "secret");
    stdfs::remove(old.dir / "Media" / "a2.png");
    // The link's target is an ordinary file, so following it would copy something from outside the
    // project into the new folder.
    stdfs::create_symlink(elsewhere / "secret.jpg", old.dir / "Media" / "a2.png");
    EXPECT_EQ(save_as(old.path, (fresh / "p").string(), sample()).error(),
              "Media is not a regular file: Media//a2.png");
    EXPECT_EQ(names_in(fresh / "Media"), std::set<std::string>{".quiltbox-previews"});
  }
  {
    OldProject old;
    TempDir fresh, elsewhere;
    stdfs::rename(old.dir / "Media", elsewhere / "Media");
    stdfs::create_directory_symlink(elsewhere / "Media", old.dir / "Media");
    EXPECT_EQ(save_as(old.path, (fresh / "p").string(), sample()).error(), "Media must be a real directory");
    EXPECT_TRUE(names_in(fresh / "Media").empty());
  }
  {
    OldProject old;
    TempDir fresh, elsewhere;
    // Here the link is on the target side: writing through it would put the copies in elsewhere,
    // which therefore must stay empty.
    stdfs::create_directory_symlink(elsewhere.path(), fresh / "Media");
    EXPECT_EQ(save_as(old.path, (fresh / "p").string(), sample()).error(),
              "Media must be a real directory, not a file or symlink");
    EXPECT_TRUE(names_in(elsewhere.path()).empty());
    EXPECT_EQ(names_in(fresh.path()), std::set<std::string>{"Media"});
  }
}

TEST(SaveAs, ArgumentChecksComeFirst) {
  OldProject old;
  Project bad = sample();
  bad.version = 2;
  // This call is wrong in three ways and answers for the document, which is thus checked before
  // either path. The next two have one bad path each: a relative old path, then a new path with no
  // folder above it.
  EXPECT_EQ(save_as("rel", "rel", bad).error(), "Unsupported project version");
  EXPECT_EQ(save_as("rel", "/tmp/x", sample()).error(), "Project path must be absolute");
  EXPECT_EQ(save_as(old.path, "/", sample()).error(), "Project has no parent directory");
  old.expect_unchanged();
}

}  // namespace
}  // namespace qb
