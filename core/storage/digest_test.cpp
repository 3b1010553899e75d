/*
 * Checks digests, preview names and preview loading against real files in a temporary folder.
 * Known digests come first, since the name tests then use hash_file on a hand-written key to get
 * their expected value. Modification times are set explicitly, because rewriting a file would
 * otherwise change its name by itself. Read errors and a file that grows are simulated by swapping
 * entries of the fs call table, which reaches the code under test through its ordinary wrappers.
 */
#include "storage/digest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "storage/test_support.h"

namespace qb {
namespace {

using namespace qb::testing;
using namespace std::string_literals;

// Sets access and modification time alike. It has to follow each write to the file, as writing
// sets the modification time to the present.
void set_mtime(const stdfs::path& path, std::int64_t sec, long nsec) {
  struct timespec times[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(HashFile, KnownDigestsAcrossChunks) {
  TempDir tmp;
  struct {
    std::string content;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The million-byte case needs several reads: 15 full chunks of 65536 bytes make 983040, and
  // 16960 bytes remain for a last, partial one. The loop leaves this content in "f", which the
  // comparisons below rely on.
  for (const auto& c : cases) {
    write_file(tmp / "f", c.content);
    auto digest = hash_file(tmp / "f");
    ASSERT_TRUE(digest.has_value()) << digest.error();
    EXPECT_EQ(*digest, c.digest) << c.content.size();
  }
  // Same bytes under another name: same digest; one byte changed: another.
  write_file(tmp / "g", std::string(1000000, 'a'));
  EXPECT_EQ(*hash_file(tmp / "g"), *hash_file(tmp / "f"));
  // The changed byte is the very last, so it is noticed only if the partial final chunk is hashed
  // too.
  write_file(tmp / "g", std::string(999999, 'a') + "b");
  EXPECT_NE(*hash_file(tmp / "g"), *hash_file(tmp / "f"));
}

TEST(HashFile, Failures) {
  TempDir tmp;
  EXPECT_EQ(hash_file(tmp / "missing").error(), "Cannot open image: No such file or directory");
  // A folder can be opened for reading, and only the read fails, hence the other message.
  EXPECT_EQ(hash_file(tmp.path()).error(), "Cannot read image: Is a directory");
  write_file(tmp / "f", "data");
  FaultScope faults;
  faults.ops().read = [](int, void*, std::size_t) -> ssize_t { return -EIO; };
  EXPECT_EQ(hash_file(tmp / "f").error(), "Cannot read image: Input/output error");
}

TEST(PreviewName, KeyedByPathSizeTimeAndRecordedSize) {
  TempDir tmp;
  stdfs::path media = tmp / "a.jpg";
  write_file(media, "12345");
  set_mtime(media, 1700000000, 123456789);

  // The name is the digest of the key's own bytes; hashing a file holding
  // exactly those bytes gives the expected value independently.
  std::string key = "v3\0Media/a.jpg\0" "5\0" "1700000000\0" "123456789\0" "640\0" "480"s;
  write_file(tmp / "key", key);
  auto name = preview_name("Media/a.jpg", media, 640, 480);
  ASSERT_TRUE(name.has_value()) << name.error();
  EXPECT_EQ(*name, *hash_file(tmp / "key") + ".png");
  EXPECT_EQ(*preview_name("Media/a.jpg", media, 640, 480), *name);

  // The relative path enters the key as given, so two spellings of one path have two names.
  EXPECT_NE(*preview_name("Media//a.jpg", media, 640, 480), *name);
  EXPECT_NE(*preview_name("Media/a.jpg", media, 641, 480), *name);
  EXPECT_NE(*preview_name("Media/a.jpg", media, 640, 481), *name);
  // One nanosecond more is enough to change the name.
  set_mtime(media, 1700000000, 123456790);
  EXPECT_NE(*preview_name("Media/a.jpg", media, 640, 480), *name);
  set_mtime(media, 1700000000, 123456789);
  // Other content of the same five bytes' length: with the time put back the name stays the same,
  // because the content is not part of the key.
  write_file(media, "12346");
  set_mtime(media, 1700000000, 123456789);
  EXPECT_EQ(*preview_name("Media/a.jpg", media, 640, 480), *name);  // same size, same time
  write_file(media, "123456");
  set_mtime(media, 1700000000, 123456789);
  EXPECT_NE(*preview_name("Media/a.jpg", media, 640, 480), *name);

  // Zero stays a plain "0" in the key.
  set_mtime(media, 0, 0);
  // The size is 6 here because the file now holds "123456".
  std::string zero_key = "v3\0Media/a.jpg\0" "6\0" "0\0" "0\0" "1\0" "1"s;
  write_file(tmp / "key", zero_key);
  EXPECT_EQ(*preview_name("Media/a.jpg", media, 1, 1), *hash_file(tmp / "key") + ".png");
}

TEST(PreviewName, Failures) {
  TempDir tmp;
  EXPECT_EQ(preview_name("Media/a.jpg", tmp / "missing.jpg", 1, 1).error(),
            "Cannot inspect image: No such file or directory");
  write_file(tmp / "old.jpg", "x");
  // One day before 1970, a time the file system can hold but the key refuses.
  set_mtime(tmp / "old.jpg", -86400, 0);
  auto old = preview_name("Media/old.jpg", tmp / "old.jpg", 1, 1);
  ASSERT_FALSE(old.has_value());
  EXPECT_TRUE(old.error().starts_with("Invalid image modification time: ")) << old.error();
  // Half a second before 1970 is still before it.
  set_mtime(tmp / "old.jpg", -1, 500000000);
  EXPECT_FALSE(preview_name("Media/old.jpg", tmp / "old.jpg", 1, 1).has_value());
}

TEST(ReadPreview, MissingRegularAndRefused) {
  TempDir tmp;
  auto none = read_preview(tmp / "none.png");
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->has_value());

  // Loading does not look at the format, so bytes that are no valid PNG come back unchanged.
  std::string damaged = "\x89PNG not really";
  write_file(tmp / "p.png", damaged);
  auto found = read_preview(tmp / "p.png");
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ(std::string((*found)->begin(), (*found)->end()), damaged);

  // The link leads to a readable regular file and is still refused, as the inspection looks at the
  // link itself.
  stdfs::create_symlink(tmp / "p.png", tmp / "link.png");
  stdfs::create_directory(tmp / "dir.png");
  for (const char* name : {"link.png", "dir.png"}) {
    EXPECT_EQ(read_preview(tmp / name).error(), "Preview is not a regular file: " + (tmp / name).string());
  }
  // A path below a regular file fails with ENOTDIR, which must not pass for a missing preview.
  EXPECT_EQ(read_preview(tmp / "p.png" / "x").error(),
            "Cannot inspect preview " + (tmp / "p.png" / "x").string() + ": Not a directory");

  FaultScope faults;
  faults.ops().read = [](int, void*, std::size_t) -> ssize_t { return -EIO; };
  EXPECT_EQ(read_preview(tmp / "p.png").error(),
            "Cannot read preview " + (tmp / "p.png").string() + ": Input/output error");
}

// Only a preview of the program's own making belongs there, and that is far
// below the bound; whatever else is put under its name is not read whole,
// whether it is opened by path or in its open folder.
TEST(ReadPreview, StopsPastTheBound) {
  TempDir tmp;
  // Exactly 16777216 bytes are accepted and one more is refused, so the bound itself is included.
  write_file(tmp / "at.png", std::string(kMaxPreviewBytes, 'p'));
  write_file(tmp / "over.png", std::string(kMaxPreviewBytes + 1, 'p'));
  OpenFolder folder{fs::UniqueFd(fs::open_dir(AT_FDCWD, tmp.path(), false)), tmp.path()};
  ASSERT_GE(folder.fd.get(), 0);
  for (bool in_folder : {false, true}) {
    auto at = in_folder ? read_preview(folder, "at.png") : read_preview(tmp / "at.png");
    ASSERT_TRUE(at && *at) << in_folder;
    EXPECT_EQ((*at)->size(), kMaxPreviewBytes);
    auto over = in_folder ? read_preview(folder, "over.png") : read_preview(tmp / "over.png");
    ASSERT_FALSE(over) << in_folder;
    EXPECT_EQ(over.error(), "Cannot read preview " + (tmp / "over.png").string() + ": the file is larger than 16 MiB");
  }
  // A file that grows after it was looked at is cut off all the same.
  FaultScope faults;
  // Reports 10 bytes for a file of more than 16 MiB, so the size check passes and only the running
  // total in the read loop can stop it. The folder form is used since it takes the size from the
  // descriptor. The real call is reached through system_ops, as going through ops would call this
  // replacement again.
  faults.ops().inspect_fd = [](int fd, fs::Info* info) {
    int rc = fs::system_ops().inspect_fd(fd, info);
    info->size = 10;
    return rc;
  };
  auto grown = read_preview(folder, "over.png");
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error(), "Cannot read preview " + (tmp / "over.png").string() + ": the file is larger than 16 MiB");
}

}  // namespace
}  // namespace qb
