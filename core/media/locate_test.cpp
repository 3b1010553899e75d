#include "media/locate.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "media/import.h"
#include "media/test_samples.h"
#include "storage/digest.h"
#include "storage/project_io.h"
#include "storage/test_support.h"

namespace qb {
namespace {

namespace stdfs = std::filesystem;
using qb::test::sample;
using qb::testing::FaultScope;
using qb::testing::has_staging_file;
using qb::testing::names_in;
using qb::testing::permissions;
using qb::testing::read_file;
using qb::testing::TempDir;
using qb::testing::write_file;

// A saved project holding one imported photo, whose media file the tests
// take away and look for again.
struct LocateTest : ::testing::Test {
  TempDir dir;
  std::string project_file = (dir / "album.quiltbox").string();
  stdfs::path media = dir / "Media";
  stdfs::path original = dir / "holiday.jpg";
  Project project;
  Asset asset;
  std::string saved;

  void SetUp() override {
    stdfs::copy_file(sample("orient-1.jpg"), original);
    const ImportProgressSink quiet = [](std::uint64_t, std::uint64_t, std::string_view) -> Result<void> { return {}; };
    auto imported = import_with_progress(project_file, Project{}, {original.string()}, std::nullopt, quiet);
    ASSERT_TRUE(imported) << imported.error();
    project = *imported;
    asset = project.assets.at(0);
    saved = read_file(project_file);
  }

  stdfs::path media_file() const { return dir / asset.path; }

  Result<bool> locate(const stdfs::path& source) const {
    return locate_media(project_file, project, asset.id, source.string());
  }

  // Nothing but the photos that were there: no staging file, no stray copy.
  void expect_media(const std::set<std::string>& names) const {
    std::set<std::string> shown = names_in(media);
    shown.erase(".quiltbox-previews");
    EXPECT_EQ(shown, names);
    EXPECT_EQ(read_file(project_file), saved);
  }
};

TEST_F(LocateTest, TheOriginalComesBackByteForByteUnderTheAssetsName) {
  qb::testing::UmaskScope mask(022);
  const std::string name = media_file().filename().string();
  // By its real bytes, a name that is not UTF-8 and reached through a link,
  // as an import takes it.
  const stdfs::path elsewhere = dir / "caf\xE9.jpg";
  stdfs::copy_file(original, elsewhere);
  stdfs::create_symlink(elsewhere, dir / "link.jpg");
  for (const stdfs::path& source : {original, elsewhere, dir / "link.jpg"}) {
    stdfs::remove(media_file());
    auto copied = locate(source);
    ASSERT_TRUE(copied) << source << ": " << copied.error();
    EXPECT_TRUE(*copied);
    EXPECT_EQ(read_file(media_file()), read_file(original));
    EXPECT_EQ(permissions(media_file()), 0644u);
    expect_media({name});
  }

  // Without its Media folder the project gets one again.
  stdfs::remove_all(media);
  auto copied = locate(original);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(read_file(media_file()), read_file(original));
}

TEST_F(LocateTest, AnotherFileIsRefusedAndNothingIsCopied) {
  stdfs::remove(media_file());
  const stdfs::path other = dir / "other.jpg";
  write_file(other, read_file(original) + "x");
  const stdfs::path broken = dir / "caf\xE9.jpg";
  write_file(broken, "");
  struct Case {
    stdfs::path source;
    std::string message;
  } cases[] = {
      {other, "other.jpg is not the photo this slot used: its content differs."},
      {broken, "caf\xEF\xBF\xBD.jpg is not the photo this slot used: its content differs."},
      {dir / "gone.jpg", "Cannot inspect gone.jpg: No such file or directory"},
      {"/", "Image has no filename"},
  };
  for (const Case& c : cases) {
    auto copied = locate(c.source);
    ASSERT_FALSE(copied) << c.source;
    EXPECT_EQ(copied.error(), c.message);
  }
  expect_media({});

  auto unknown = locate_media(project_file, project, std::string(64, 'f'), original.string());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "The photo is no longer in the project");
  // Without the Media folder, a refusal does not make one.
  stdfs::remove_all(media);
  EXPECT_FALSE(locate(other));
  EXPECT_FALSE(stdfs::exists(media));
}

TEST_F(LocateTest, OnlyARegularFileIsRead) {
  stdfs::remove(media_file());
  const stdfs::path pipe = dir / "pipe.jpg";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  stdfs::create_symlink(pipe, dir / "to-pipe.jpg");
  stdfs::create_directory(dir / "folder.jpg");
  // A pipe with no writer would hold a read for ever: this test ends only
  // because none is attempted.
  for (const char* name : {"pipe.jpg", "to-pipe.jpg", "folder.jpg"}) {
    auto copied = locate(dir / name);
    ASSERT_FALSE(copied) << name;
    EXPECT_EQ(copied.error(), std::string(name) + " is not a regular image file");
  }
  auto device = locate("/dev/zero");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error(), "zero is not a regular image file");
  expect_media({});
}

TEST_F(LocateTest, AMediaFileAlreadyThereIsKeptAsItIs) {
  const std::string name = media_file().filename().string();
  struct stat before {};
  ASSERT_EQ(::stat(media_file().c_str(), &before), 0);
  auto copied = locate(original);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_FALSE(*copied);
  struct stat after {};
  ASSERT_EQ(::stat(media_file().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  // One that was altered is not replaced.
  write_file(media_file(), "altered");
  auto conflict = locate(original);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(), "Media filename conflict: " + media_file().string());
  EXPECT_EQ(read_file(media_file()), "altered");
  expect_media({name});
}

// The same photo put back by someone else between the look at Media and the
// rename: what was asked for is done, and this call's copy is gone.
std::string g_theirs;
int put_back_first(int dir, const char*, const char* to) {
  int fd = fs::system_ops().create_exclusive_at(dir, to, 0644);
  EXPECT_EQ(fs::write_all(fd, g_theirs.data(), g_theirs.size()), 0);
  fs::system_ops().close(fd);
  return -EEXIST;
}

TEST_F(LocateTest, APhotoThatCameBackMeanwhileIsWhatWasAskedFor) {
  const std::string name = media_file().filename().string();
  stdfs::remove(media_file());
  g_theirs = read_file(original);
  {
    FaultScope faults;
    faults.ops().rename_exclusive_at = put_back_first;
    auto copied = locate(original);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_FALSE(*copied);
  }
  EXPECT_EQ(read_file(media_file()), g_theirs);
  expect_media({name});

  // Something else there by then is still a failure.
  stdfs::remove(media_file());
  g_theirs = "not the photo";
  FaultScope faults;
  faults.ops().rename_exclusive_at = put_back_first;
  auto copied = locate(original);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "Cannot publish image: File exists");
  EXPECT_EQ(read_file(media_file()), "not the photo");
  expect_media({name});
}

int refuse_sync(int) { return -EIO; }

TEST_F(LocateTest, AFailedCopyLeavesNothingBehind) {
  stdfs::remove(media_file());
  {
    FaultScope faults;
    faults.ops().data_sync = refuse_sync;
    auto copied = locate(original);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "Cannot flush image: Input/output error");
  }
  expect_media({});
  EXPECT_FALSE(has_staging_file(media));
}

}  // namespace
}  // namespace qb
