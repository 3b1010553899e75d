/*
 * Checks reading, writing, copying and rollback of projects against real files in temporary
 * folders, comparing exact error texts as well as what is left on disk. Most tests start from one
 * small valid project, then damage the input, the path or a system operation and look at the
 * folder afterwards. Failures that a real disk seldom gives are made by replacing single entries
 * of the fs::Ops table inside a FaultScope, after the files and digests a case needs have been
 * prepared. A change to a message, to the order of steps or to staging cleanup shows up here.
 */
#include "storage/project_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <cstring>
#include <functional>

#include "document/project_json.h"
#include "storage/digest.h"
#include "storage/paths.h"
#include "storage/test_support.h"

namespace qb {
namespace {

using namespace qb::testing;

// 16 * 1024 * 1024, the same value as kMaxProjectBytes, which is local to its own source file and
// can't be named here. The two must change together, along with the "16 MiB" in the messages.
constexpr std::size_t kLimit = 16777216;

// Has to pass validate as it stands, because the tests spoil one field at a time and expect that
// field alone to be refused. The slot refers to asset a1, so changing that id means changing both
// places.
Project sample() {
  Project p;
  p.assets = {{"a1", "one.jpg", "Media/a1.jpg", 10, 20}, {"a2", "two.png", "Media/a2.png", 30, 40}};
  Layout l;
  l.id = "L1";
  l.name = "Puzzle";
  l.width_cm = 50;
  l.height_cm = 40;
  l.border_mm = 3;
  l.border_color = "#ffffff";
  Slot s;
  s.id = "s1";
  s.asset_id = "a1";
  s.w = 1;
  s.h = 1;
  l.slots = {s};
  p.layouts = {l};
  return p;
}

TEST(Read, SizeLimitIsExact) {
  TempDir tmp;
  std::string text = encode_project_file(sample());
  // Spaces after the JSON still decode, so they bring the file to exactly the limit without
  // altering the project. read asks for one byte more than the limit, meets the end of the file
  // first and accepts it.
  write_file(tmp / "p", text + std::string(kLimit - text.size(), ' '));
  auto at_limit = read((tmp / "p").string());
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
  EXPECT_EQ(*at_limit, sample());

  // One more space fills read's buffer of limit + 1 bytes completely, and that is how it learns
  // the file is too large.
  write_file(tmp / "p", text + std::string(kLimit + 1 - text.size(), ' '));
  EXPECT_EQ(read((tmp / "p").string()).error(), "Project exceeds 16 MiB");
  // Refused by size before anything is decoded.
  write_file(tmp / "p", std::string(kLimit + 1, '!'));
  EXPECT_EQ(read((tmp / "p").string()).error(), "Project exceeds 16 MiB");
}

TEST(Read, Messages) {
  TempDir tmp;
  std::string text = encode_project_file(sample());
  std::string v2 = text;
  // The searched text is 12 characters long and relies on the encoder putting one space after the
  // colon. If that spacing changed, find would give npos and replace would throw.
  v2.replace(v2.find("\"version\": 1"), 12, "\"version\": 2");
  write_file(tmp / "v2", v2);
  write_file(tmp / "junk", "{\n  \"version\": ]");
  write_file(tmp / "p", text);  // its photos are missing: it opens all the same

  // There is no "Invalid project: " prefix, which read adds to decoding errors only: a version 2
  // file decodes, and validate is what turns it down.
  EXPECT_EQ(read((tmp / "v2").string()).error(), "Unsupported project version");
  auto junk = read((tmp / "junk").string());
  ASSERT_FALSE(junk.has_value());
  EXPECT_TRUE(junk.error().starts_with("Invalid project: ")) << junk.error();
  EXPECT_NE(junk.error().find(" at line 2 column "), std::string::npos) << junk.error();
  EXPECT_EQ(read("p.quiltbox").error(), "Project path must be absolute");
  // A folder passes the check on the kind of file on purpose, and the message comes from the first
  // read of it.
  EXPECT_EQ(read(tmp.path().string()).error(), "Cannot read project: Is a directory");
  EXPECT_EQ(read((tmp / "missing").string()).error(), "Cannot open project: No such file or directory");
  EXPECT_TRUE(read((tmp / "p").string()).has_value());
  EXPECT_EQ(read_file(tmp / "p"), text);

}

// A named pipe or a device is refused before anything is read from it: a
// writer that keeps its end open would otherwise hold the read for ever.
TEST(Read, RefusesAPipeOrADeviceBeforeReading) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0) << std::strerror(errno);
  // Nobody has the other end open yet. An ordinary blocking open of a pipe for reading would wait
  // here for a writer, so this also checks that the open itself returns.
  EXPECT_EQ(read((tmp / "pipe").string()).error(), "Cannot open project: not a regular file");
  // Opening for both reading and writing doesn't wait for a peer on Linux. It holds a write end
  // open, so a read of the empty pipe would block instead of seeing the end of the file.
  const int writer = ::open((tmp / "pipe").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0) << std::strerror(errno);
  // Runs on another thread so that a blocked read fails the test after ten seconds instead of
  // hanging it. The future's destructor waits for that thread, which is why the writer must be
  // closed first.
  auto reading = std::async(std::launch::async, [&] { return read((tmp / "pipe").string()); });
  const bool answered = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  ::close(writer);  // ends a read that did start, so the test itself ends
  EXPECT_TRUE(answered) << "the read waited for the pipe's writer";
  EXPECT_EQ(reading.get().error(), "Cannot open project: not a regular file");
  // The device supplies zeros without end, so a read that started would end in the size message
  // instead of this one.
  EXPECT_EQ(read("/dev/zero").error(), "Cannot open project: not a regular file");
}

// Opening a project tidies the staging files a killed writer left in its
// folders; those of a write still under way stay.
TEST(Read, RemovesAbandonedStagingFilesOfTheProject) {
  TempDir tmp;
  write_file(tmp / "p", encode_project_file(sample()));
  stdfs::create_directories(tmp / "Media" / ".quiltbox-previews");
  const stdfs::path folders[] = {tmp.path(), tmp / "Media", tmp / "Media" / ".quiltbox-previews"};
  const timespec old[2] = {{::time(nullptr) - 2 * 3600, 0}, {::time(nullptr) - 2 * 3600, 0}};
  for (const stdfs::path& folder : folders) {
    // The two files share the name pattern, content and mode, which leaves age as the only reason
    // to treat them differently.
    write_file(folder / ".tmpOld123", "half");
    write_file(folder / ".tmpNew123", "half");
    ::chmod((folder / ".tmpOld123").c_str(), 0600);
    ::chmod((folder / ".tmpNew123").c_str(), 0600);
    // Must follow the write, which sets the modification time to now.
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / ".tmpOld123").c_str(), old, 0), 0);
  }
  ASSERT_TRUE(read((tmp / "p").string()).has_value());
  for (const stdfs::path& folder : folders) {
    EXPECT_FALSE(stdfs::exists(folder / ".tmpOld123")) << folder;
    EXPECT_TRUE(stdfs::exists(folder / ".tmpNew123")) << folder;
  }
}

TEST(Write, PublishesACompleteFileWithTheUsersMode) {
  // Fixes the mask so that the expected 0644 doesn't depend on the environment running the test.
  UmaskScope mask(022);
  TempDir tmp, other;
  stdfs::path path = tmp / "p.quiltbox";
  write_file(path, std::string(100000, 'x'));  // longer than the new text
  ASSERT_TRUE(write(path.string(), sample()).has_value());
  EXPECT_EQ(read_file(path), encode_project_file(sample()));
  EXPECT_EQ(permissions(path), 0644u);
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"p.quiltbox"});
  EXPECT_EQ(*read(path.string()), sample());

  // A link at the path is replaced by the file; its target stays as it was.
  write_file(other / "target", "untouched");
  // The rename acts on the name itself, so the link is replaced and nothing is written through it.
  stdfs::create_symlink(other / "target", tmp / "link.quiltbox");
  ASSERT_TRUE(write((tmp / "link.quiltbox").string(), sample()).has_value());
  EXPECT_FALSE(stdfs::is_symlink(tmp / "link.quiltbox"));
  EXPECT_EQ(read_file(other / "target"), "untouched");
}

TEST(Write, RefusalsWriteNothing) {
  TempDir tmp;
  stdfs::create_directories(tmp / "Media");
  stdfs::create_directories(tmp / "media");
  Project bad = sample();
  bad.layouts[0].border_color = "red";
  EXPECT_EQ(write((tmp / "p").string(), bad).error(), "Invalid layout settings");
  EXPECT_EQ(write("p", sample()).error(), "Project path must be absolute");
  EXPECT_EQ(write("/", sample()).error(), "Project has no parent directory");
  EXPECT_EQ(write((tmp / "Media" / "p").string(), sample()).error(), "Cannot save a project inside a Media folder");
  // components() drops empty and "." parts, so a folder written as Media/./. still ends in Media
  // and is refused.
  for (const char* spelling : {"Media//p", "Media/./p", "Media/././p"}) {
    EXPECT_EQ(write((tmp / spelling).string(), sample()).error(), "Cannot save a project inside a Media folder")
        << spelling;
  }
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"Media", "media"}));
  EXPECT_TRUE(names_in(tmp / "Media").empty());
  // The comparison is exact, so a folder named in lower case is an ordinary place for a project.
  EXPECT_TRUE(write((tmp / "media" / "p").string(), sample()).has_value());
}

TEST(Write, EncodedSizeLimitIsExact) {
  TempDir tmp;
  Project p = sample();
  p.assets[0].name.clear();
  // Measured with an empty name. Each 'n' needs no escaping and adds one byte, so kLimit - base of
  // them make the encoded text exactly kLimit long.
  std::size_t base = encode_project_file(p).size();
  p.assets[0].name.assign(kLimit - base, 'n');
  ASSERT_EQ(encode_project_file(p).size(), kLimit);
  ASSERT_TRUE(write((tmp / "p").string(), p).has_value());
  EXPECT_EQ(stdfs::file_size(tmp / "p"), kLimit);
  EXPECT_EQ(*read((tmp / "p").string()), p);

  p.assets[0].name += 'n';
  // The size is checked before the staging file is created, so not even a temporary name appears
  // in the folder.
  EXPECT_EQ(write((tmp / "q").string(), p).error(), "Project exceeds 16 MiB");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"p"});
}

// Descriptor of the staging file in the current case, or -1 before one is made. It is global
// because the replacement operations capture nothing, and it lets the write and close faults
// strike that one descriptor.
int g_staging_fd = -1;

// Performs the real creation and remembers its result, which on failure is a negated errno and
// matches no open descriptor.
int track_staging(const char* path, mode_t mode) {
  return g_staging_fd = fs::system_ops().create_exclusive(path, mode);
}

TEST(Write, EveryFailingStepLeavesTheOldFileAndNoStagingFile) {
  struct {
    const char* step;
    std::function<void(fs::Ops&)> inject;
    const char* message;
  } cases[] = {
      {"stage", [](fs::Ops& o) { o.create_exclusive = [](const char*, mode_t) { return -EACCES; }; },
       "Cannot stage project: Permission denied"},
      {"write",
       [](fs::Ops& o) {
         o.write = [](int fd, const void* b, std::size_t n) -> ssize_t {
           return fd == g_staging_fd ? -ENOSPC : fs::system_ops().write(fd, b, n);
         };
       },
       "Cannot write project: No space left on device"},
      {"sync", [](fs::Ops& o) { o.data_sync = [](int) { return -EIO; }; }, "Cannot write project: Input/output error"},
      {"close", [](fs::Ops& o) {
         // Really closes the descriptor before reporting the error, so the test leaks nothing. The
         // expected text shows that the close belongs to the publishing step.
         o.close = [](int fd) {
           int rc = fs::system_ops().close(fd);
           return fd == g_staging_fd ? -EIO : rc;
         };
       },
       "Cannot publish project: Input/output error"},
      {"rename", [](fs::Ops& o) { o.rename_replace = [](const char*, const char*) { return -EXDEV; }; },
       "Cannot publish project: Invalid cross-device link"},
  };
  Project changed = sample();
  changed.layouts[0].name = "Changed";
  for (const auto& c : cases) {
    TempDir tmp;
    stdfs::path path = tmp / "p.quiltbox";
    write_file(path, "old content");
    {
      FaultScope faults;
      // Descriptor numbers are reused, so a number left from the previous case could match an
      // unrelated file.
      g_staging_fd = -1;
      faults.ops().create_exclusive = track_staging;
      // Runs after the tracker is installed, so the "stage" case can replace it with its own
      // failure.
      c.inject(faults.ops());
      auto result = write(path.string(), changed);
      ASSERT_FALSE(result.has_value()) << c.step;
      EXPECT_EQ(result.error(), c.message) << c.step;
    }
    EXPECT_EQ(read_file(path), "old content") << c.step;
    EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"p.quiltbox"}) << c.step;
  }
}

TEST(CopyNew, CreatesVerifiedCopiesAndNeverReplaces) {
  TempDir tmp;
  write_file(tmp / "src", "photo bytes");
  std::string digest = *hash_file(tmp / "src");
  stdfs::path dest = tmp / "Media" / "x.jpg";
  stdfs::create_directory(tmp / "Media");

  auto made = copy_new(tmp / "src", dest, digest);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_TRUE(*made);
  EXPECT_EQ(read_file(dest), "photo bytes");
  // The same bytes are already there, so the answer is success with false. save_as relies on this:
  // only files answered with true go on its rollback list, and a photo that was there before is
  // never deleted.
  auto again = copy_new(tmp / "src", dest, digest);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_FALSE(*again);

  write_file(tmp / "other", "other bytes");
  EXPECT_EQ(copy_new(tmp / "other", dest, *hash_file(tmp / "other")).error(),
            "Media filename conflict: " + dest.string());
  EXPECT_EQ(read_file(dest), "photo bytes");

  // The link leads to a file with the right bytes and is still refused, since the entry itself is
  // inspected and not what it points to.
  stdfs::create_symlink(dest, tmp / "Media" / "link.jpg");
  stdfs::create_directory(tmp / "Media" / "dir.jpg");
  for (const char* name : {"link.jpg", "dir.jpg"}) {
    EXPECT_EQ(copy_new(tmp / "src", tmp / "Media" / name, digest).error(),
              "Media destination is not a regular file: " + (tmp / "Media" / name).string());
  }
  // Without a folder part the inspection answers missing, and copy_with then refuses before
  // staging anything.
  EXPECT_EQ(copy_new(tmp / "src", "x.jpg", digest).error(), "Missing destination folder");
  // The parent is a regular file. Only a missing folder counts as a free destination, so this
  // error is reported by the inspection.
  EXPECT_EQ(copy_new(tmp / "src", tmp / "Media" / "x.jpg" / "y", digest).error(),
            "Cannot inspect media destination: Not a directory");
  // The staging file is made before the source is opened, so this failure also has to remove one.
  EXPECT_EQ(copy_new(tmp / "missing", tmp / "Media" / "new.jpg", digest).error(),
            "Cannot open image: No such file or directory");
  // The copy completes, but the digest of the staged bytes differs from the one passed in, so it
  // is dropped before publishing.
  EXPECT_EQ(copy_new(tmp / "src", tmp / "Media" / "new.jpg", *hash_file(tmp / "other")).error(),
            "Image changed while copying");
  EXPECT_EQ(names_in(tmp / "Media"), (std::set<std::string>{"dir.jpg", "link.jpg", "x.jpg"}));
}

TEST(CopyNew, EveryFailingStepPublishesNothingAndLeavesNoStagingFile) {
  struct {
    const char* step;
    std::function<void(fs::Ops&)> inject;
    const char* message;
  } cases[] = {
      {"stage", [](fs::Ops& o) {
         // Both the path form and the folder-relative form are replaced, so the fault strikes
         // whichever one the copy uses.
         o.create_exclusive = [](const char*, mode_t) { return -EROFS; };
         o.create_exclusive_at = [](int, const char*, mode_t) { return -EROFS; };
       },
       "Cannot stage image: Read-only file system"},
      {"open", [](fs::Ops& o) { o.open_read = [](const char*) { return -EACCES; }; },
       "Cannot open image: Permission denied"},
      {"read", [](fs::Ops& o) { o.read = [](int, void*, std::size_t) -> ssize_t { return -EIO; }; },
       "Cannot copy image: Input/output error"},
      {"write", [](fs::Ops& o) { o.write = [](int, const void*, std::size_t) -> ssize_t { return -ENOSPC; }; },
       "Cannot copy image: No space left on device"},
      {"sync", [](fs::Ops& o) { o.data_sync = [](int) { return -EIO; }; }, "Cannot flush image: Input/output error"},
      {"publish", [](fs::Ops& o) {
         o.rename_exclusive = [](const char*, const char*) { return -EACCES; };
         o.rename_exclusive_at = [](int, const char*, const char*) { return -EACCES; };
       },
       "Cannot publish image: Permission denied"},
      {"publish fallback", [](fs::Ops& o) {
         // The refused rename leads to an attempt with a link. The expected text is that of the
         // link's EPERM, not of the rename's EINVAL, which proves the second attempt was made.
         o.rename_exclusive = [](const char*, const char*) { return -EINVAL; };
         o.link = [](const char*, const char*) { return -EPERM; };
         o.rename_exclusive_at = [](int, const char*, const char*) { return -EINVAL; };
         o.link_at = [](int, const char*, const char*) { return -EPERM; };
       },
       "Cannot publish image: Operation not permitted"},
      // The name appears between the inspection and the publish.
      {"raced", [](fs::Ops& o) {
         // Plays another writer: it creates an empty file at the destination, then lets the real
         // exclusive rename run into it.
         o.rename_exclusive = [](const char* from, const char* to) {
           int fd = fs::system_ops().create_exclusive(to, 0600);
           fs::system_ops().close(fd);
           return fs::system_ops().rename_exclusive(from, to);
         };
         o.rename_exclusive_at = [](int dir, const char* from, const char* to) {
           int fd = fs::system_ops().create_exclusive_at(dir, to, 0600);
           fs::system_ops().close(fd);
           return fs::system_ops().rename_exclusive_at(dir, from, to);
         };
       },
       "Cannot publish image: File exists"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    // More than one 64 KiB chunk: three full ones make 196608 bytes and a last one holds 3392, so
    // the copy loop has to repeat.
    write_file(tmp / "src", std::string(200000, 's'));
    // Taken before the faults are set, since hashing reads the file too.
    std::string digest = *hash_file(tmp / "src");
    stdfs::create_directory(tmp / "Media");
    {
      FaultScope faults;
      c.inject(faults.ops());
      auto result = copy_new(tmp / "src", tmp / "Media" / "x.jpg", digest);
      ASSERT_FALSE(result.has_value()) << c.step;
      EXPECT_EQ(result.error(), c.message) << c.step;
    }
    auto left = names_in(tmp / "Media");
    EXPECT_FALSE(has_staging_file(tmp / "Media")) << c.step;
    if (std::string(c.step) == "raced") {
      EXPECT_EQ(read_file(tmp / "Media" / "x.jpg"), "") << "the other writer's file is kept";
    } else {
      EXPECT_TRUE(left.empty()) << c.step;
    }
  }
}

TEST(Rollback, DeletesTheListAndNamesWhatItCouldNot) {
  TempDir tmp;
  write_file(tmp / "a", "");
  write_file(tmp / "b", "");
  write_file(tmp / "keep", "");
  EXPECT_EQ(rollback({tmp / "a", tmp / "b"}, "Boom"), "Boom");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"keep"});

  write_file(tmp / "a", "");
  stdfs::create_directory(tmp / "dir");
  // A file that is already gone counts as a failure, and the loop goes on past it: "a" is still
  // deleted, and the two failures are named in list order.
  std::string message = rollback({tmp / "gone", tmp / "a", tmp / "dir"}, "Boom");
  EXPECT_EQ(message, "Boom; cleanup failed: " + (tmp / "gone").string() + ": No such file or directory, " +
                         (tmp / "dir").string() + ": Is a directory");
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"dir", "keep"}));
}

}  // namespace
}  // namespace qb
