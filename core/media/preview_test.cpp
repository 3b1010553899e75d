/*
 * Runs the preview calls end to end on real files: the fixture's tests copy sample pictures into a
 * temporary project's Media folder, ask for a preview, and check the returned URL or name, the
 * cached bytes and the error messages. Expected cache paths are computed with preview_name, so
 * they follow the photo's metadata at the moment of asking. Two tests replace a file-system
 * operation through FaultScope, one to lose a publishing race and one to hold parallel calls at
 * their sync. The replacements read their settings from globals, which must be set before the
 * calls start.
 */
#include "media/preview.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "media/decode.h"
#include "media/test_samples.h"
#include "storage/digest.h"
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

constexpr std::string_view kPrefix = "data:image/png;base64,";

// Undoes thumbnail's data URL. Four base64 characters give three bytes, so the buffer is sized for
// the unpadded case and cut afterwards: 12 characters ending in "==" decode to 9 bytes, of which 7
// are real.
std::string url_bytes(const std::string& url) {
  EXPECT_TRUE(url.starts_with(kPrefix)) << url.substr(0, 40);
  const std::string b64 = url.substr(kPrefix.size());
  std::string out(b64.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  EXPECT_GE(n, 0);
  // The block decoder counts padding as zero bytes.
  const std::size_t pad = b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string url_of(const std::string& bytes) {
  // The extra byte is for the terminating NUL that EVP_EncodeBlock writes; the resize below drops
  // it. Seven bytes such as "damaged" need 12 characters and a 13-byte buffer.
  std::string b64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  b64.resize(static_cast<std::size_t>(n));
  return std::string(kPrefix) + b64;
}

struct PreviewTest : ::testing::Test {
  TempDir dir;
  std::string project_file = (dir / "album.quiltbox").string();
  // SetUp does not create this folder: the first call that gets as far as opening the photo does.
  stdfs::path previews = dir / "Media" / ".quiltbox-previews";

  void SetUp() override { stdfs::create_directory(dir / "Media"); }

  std::string add_media(const std::string& sample_name, const std::string& file_name) {
    // copy_file throws when the target exists, so every picture added within one test needs its
    // own file name.
    stdfs::copy_file(sample(sample_name), dir / "Media" / file_name);
    return "Media/" + file_name;
  }

  // The path where the cache entry for the photo as it is now belongs. The photo must already be
  // in place, and a path taken before its modification time changes keeps naming the old entry.
  // Inside the fixture this name hides the function under test, which is therefore called as
  // qb::preview_file.
  stdfs::path preview_file(const std::string& relative, std::uint32_t w, std::uint32_t h) {
    return previews / *preview_name(relative, dir / relative, w, h);
  }

  // The preview a data URL carries, decoded back.
  Image decoded(const std::string& url) {
    // Written outside the preview folder, so decoding a result never alters the listings that
    // tests take of that folder.
    const stdfs::path png = dir / "check.png";
    write_file(png, url_bytes(url));
    auto image = decode(png);
    EXPECT_TRUE(image) << image.error();
    return image ? *image : Image{};
  }
};

TEST_F(PreviewTest, ScalesToFitTheBoxAndKeepsTheColourType) {
  // The 0644 checked below depends on the process umask, so it is fixed for the length of this
  // test.
  qb::testing::UmaskScope mask(022);
  struct Case {
    const char* sample;
    std::uint32_t w, h, preview_w, preview_h;
    ColorType color;
    int depth;
  };
  // The recorded sizes are those after orientation. 300x200 is enlarged by 512/300, and 200 *
  // 1.7067 = 341.3 rounds to 341. 1x10000 shrinks by 0.0512, which would round its width to 0, so
  // fit_within holds it at 1.
  const Case cases[] = {
      {"size-4000x3000.jpg", 4000, 3000, 512, 384, ColorType::rgb, 8},
      {"size-4000x3000-orient-6.jpg", 3000, 4000, 384, 512, ColorType::rgb, 8},
      {"size-300x200.png", 300, 200, 512, 341, ColorType::rgb, 16},
      {"size-1x10000.png", 1, 10000, 1, 512, ColorType::rgb, 16},
      {"grey-alpha.png", 40, 30, 512, 384, ColorType::grey_alpha, 8},
      {"float.tiff", 40, 30, 512, 384, ColorType::rgb, 16},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string ext = stdfs::path(c.sample).extension().string();
    const std::string relative = add_media(c.sample, std::to_string(n++) + ext);
    auto url = thumbnail(project_file, relative, c.w, c.h, false);
    ASSERT_TRUE(url) << c.sample << ": " << url.error();
    const Image image = decoded(*url);
    EXPECT_EQ(image.width, c.preview_w) << c.sample;
    EXPECT_EQ(image.height, c.preview_h) << c.sample;
    EXPECT_EQ(image.color, c.color) << c.sample;
    EXPECT_EQ(image.bit_depth, c.depth) << c.sample;
    const stdfs::path cached = preview_file(relative, c.w, c.h);
    EXPECT_EQ(read_file(cached), url_bytes(*url)) << c.sample;
    EXPECT_EQ(permissions(cached), 0644u) << c.sample;
  }
  EXPECT_FALSE(has_staging_file(previews));
}

// The page loads previews as files of the preview folder: the same bytes as
// the data URL under the same name, and a larger rendition beside it that is
// made once and never larger than the photo.
TEST_F(PreviewTest, PreviewFilesAndDetailRenditions) {
  struct Case {
    const char* sample;
    std::uint32_t w, h, detail_w, detail_h;
  };
  // Renditions shrink to 2048 but do not enlarge beyond what the plain preview would: for 300x200
  // the box becomes max(512, min(2048, 300)) = 512, which gives 512x341 again.
  const Case cases[] = {
      {"size-4000x3000.jpg", 4000, 3000, 2048, 1536},
      {"size-4000x3000-orient-6.jpg", 3000, 4000, 1536, 2048},
      {"size-1x10000.png", 1, 10000, 1, 2048},
      {"size-300x200.png", 300, 200, 512, 341},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string ext = stdfs::path(c.sample).extension().string();
    const std::string relative = add_media(c.sample, std::to_string(n++) + ext);
    auto name = qb::preview_file(project_file, relative, c.w, c.h, false, kPreviewBox);
    ASSERT_TRUE(name) << c.sample << ": " << name.error();
    EXPECT_EQ(previews / *name, preview_file(relative, c.w, c.h)) << c.sample;
    auto url = thumbnail(project_file, relative, c.w, c.h, false);
    ASSERT_TRUE(url);
    EXPECT_EQ(read_file(previews / *name), url_bytes(*url)) << c.sample;

    auto detail = qb::preview_file(project_file, relative, c.w, c.h, false, kDetailBox);
    ASSERT_TRUE(detail) << c.sample << ": " << detail.error();
    // The suffix comes from the box asked for, not the one used after clamping, so the 300x200
    // photo's 512-pixel rendition is also stored under "-2048".
    EXPECT_EQ(*detail, name->substr(0, 64) + "-2048.png");
    EXPECT_TRUE(is_rendition_file_name(*detail));
    auto image = decode(previews / *detail);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, c.detail_w) << c.sample;
    EXPECT_EQ(image->height, c.detail_h) << c.sample;
    EXPECT_EQ(permissions(previews / *detail), 0644u) << c.sample;
  }
  EXPECT_FALSE(has_staging_file(previews));
}

TEST(PreviewNames, OnlyPreviewAndRenditionNamesAreRecognised) {
  const std::string hex(64, 'a');
  // "-512" is refused because a preview at that box carries no suffix. Dropping one digit leaves
  // 67 characters, below the minimum of 64 + 4, and "../" fails at the first character since the
  // digits must start the name.
  const std::pair<std::string, bool> cases[] = {
      {hex + ".png", true},           {hex + "-2048.png", true},
      {hex + "-512.png", false},      {std::string(64, 'A') + ".png", false},
      {hex.substr(1) + ".png", false}, {"../" + hex + ".png", false},
      {hex + ".png/x", false},        {".tmpabc123", false},
      {hex + ".PNG", false},          {"", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_rendition_file_name(name), ok) << name;
}

// The stored picture is turned by its orientation: the top left quadrant is
// red in the preview as in the upright picture.
TEST_F(PreviewTest, PreviewIsUpright) {
  const std::string relative = add_media("orient-8.jpg", "o.jpg");
  auto url = thumbnail(project_file, relative, 64, 48, false);
  ASSERT_TRUE(url) << url.error();
  const Image image = decoded(*url);
  ASSERT_EQ(image.width, 512u);
  // The 64x48 photo is scaled by 8, so row 40, column 40 is about pixel 5,5 of the upright
  // picture. The factor 3 holds because a JPEG preview is 8-bit RGB.
  const std::uint8_t* top_left = image.pixels.data() + (40 * 512 + 40) * 3;
  EXPECT_GT(top_left[0], 230);
  EXPECT_LT(top_left[1], 25);
  const std::uint8_t* bottom_right = image.pixels.data() + (340 * 512 + 470) * 3;
  EXPECT_GT(bottom_right[2], 230);
  EXPECT_GT(bottom_right[1], 230);
}

TEST_F(PreviewTest, RecordedSizeMustMatchThePhotoAfterOrientation) {
  // Stored as 4000x3000 but upright as 3000x4000, so recording the stored size has to be refused.
  const std::string relative = add_media("size-4000x3000-orient-6.jpg", "six.jpg");
  auto url = thumbnail(project_file, relative, 4000, 3000, false);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), "Image dimensions have changed: Media/six.jpg");
  // The folder itself exists by now; it is empty because sizes are compared before anything is
  // staged.
  EXPECT_TRUE(names_in(previews).empty());
}

TEST_F(PreviewTest, CacheIsUsedUntilRegeneratedOrThePhotoChanges) {
  const std::string relative = add_media("rgb.jpg", "a.jpg");
  auto first = thumbnail(project_file, relative, 40, 30, false);
  ASSERT_TRUE(first) << first.error();
  const stdfs::path cached = preview_file(relative, 40, 30);

  // Damaged content is handed back as it is: the cache, not a decode, answered.
  write_file(cached, "damaged");
  auto again = thumbnail(project_file, relative, 40, 30, false);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, url_of("damaged"));

  auto regenerated = thumbnail(project_file, relative, 40, 30, true);
  ASSERT_TRUE(regenerated) << regenerated.error();
  // Equal bytes are expected because decoding, scaling and encoding the same photo repeat exactly.
  EXPECT_EQ(*regenerated, *first);
  EXPECT_EQ(read_file(cached), url_bytes(*first));

  // A new modification time names a new preview; the old file stays.
  stdfs::last_write_time(dir / relative, stdfs::last_write_time(dir / relative) + std::chrono::seconds(5));
  auto touched = thumbnail(project_file, relative, 40, 30, false);
  ASSERT_TRUE(touched) << touched.error();
  EXPECT_EQ(names_in(previews).size(), 2u);
}

TEST_F(PreviewTest, FailuresLeaveTheCacheAsItWas) {
  const std::string jpg = add_media("rgb.jpg", "a.jpg");
  const std::string gif = add_media("picture.gif", "b.jpg");
  const std::string scans = add_media("scans-rgb.jpg", "c.jpg");
  // A directory under the preview's own name makes reading the cache fail. The cache is read
  // before the regenerate flag is considered, so both jpg cases give the same message.
  stdfs::create_directories(preview_file(jpg, 40, 30));
  const std::string folder = preview_file(jpg, 40, 30).string();
  struct Case {
    std::string relative;
    bool regenerate;
    std::string message;
  };
  const Case cases[] = {
      {jpg, false, "Preview is not a regular file: " + folder},
      {jpg, true, "Preview is not a regular file: " + folder},
      {gif, false, "Unsupported image " + (dir / gif).string() + ": GIF images cannot be imported"},
      {"Media/none.jpg", false, "Missing media Media/none.jpg: No such file or directory"},
      {scans, false, "Cannot decode image: the JPEG has more than 64 scans, the most a photo may have"},
      {"elsewhere/a.jpg", false, "Invalid media path"},
  };
  for (const Case& c : cases) {
    auto url = thumbnail(project_file, c.relative, 40, 30, c.regenerate);
    ASSERT_FALSE(url) << c.relative;
    EXPECT_EQ(url.error(), c.message);
  }
  // The one name left is the directory placed there above.
  EXPECT_EQ(names_in(previews).size(), 1u);
  EXPECT_FALSE(has_staging_file(previews));
}

// Another call publishing the same preview between this call's decode and
// its rename: this call answers with the file that won, or says it vanished.
std::string g_theirs;
// Stands in for the exclusive rename: it writes the rival's file under the target name, then
// reports the name as taken. The file is made through system_ops, the real operations. With
// g_theirs empty nothing is written, so the caller finds the name taken but no file behind it.
int publish_first(int dir, const char*, const char* to) {
  if (!g_theirs.empty()) {
    int fd = fs::system_ops().create_exclusive_at(dir, to, 0600);
    EXPECT_EQ(fs::write_all(fd, g_theirs.data(), g_theirs.size()), 0);
    fs::system_ops().close(fd);
  }
  return -EEXIST;
}

TEST_F(PreviewTest, AnotherCallsPreviewPublishedFirstIsReturned) {
  const std::string relative = add_media("rgb.png", "a.png");
  FaultScope faults;
  faults.ops().rename_exclusive_at = publish_first;

  g_theirs = "their preview";
  auto url = thumbnail(project_file, relative, 40, 30, false);
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, url_of("their preview"));

  // Without this the rival's file would be a cache hit, and the second call would never reach
  // publishing.
  stdfs::remove(preview_file(relative, 40, 30));
  g_theirs.clear();
  auto gone = thumbnail(project_file, relative, 40, 30, false);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Preview disappeared while saving");
  EXPECT_FALSE(has_staging_file(previews));
}

// Holds every preview's data sync until all of them have reached it, so the
// calls can only all finish if they run at the same time.
struct SyncGate {
  // Guards the counter and the flag while calls are running.
  std::mutex m;
  std::condition_variable cv;
  int expected = 0;
  int arrived = 0;
  bool timed_out = false;
};
SyncGate g_gate;
int sync_when_all_arrived(int fd) {
  {
    std::unique_lock lock(g_gate.m);
    ++g_gate.arrived;
    g_gate.cv.notify_all();
    // The wait releases the mutex, so the other calls can arrive. If they run one after another,
    // the first gives up after five seconds and records it, and the test fails instead of hanging.
    if (!g_gate.cv.wait_for(lock, std::chrono::seconds(5), [] { return g_gate.arrived >= g_gate.expected; }))
      g_gate.timed_out = true;
  }
  // The lock has been released by here, so the real syncs do not queue behind one another.
  return fs::system_ops().data_sync(fd);
}

TEST_F(PreviewTest, PreviewsAskedTogetherRunTogetherWithTheSameResults) {
  const char* samples[] = {"size-4000x3000.jpg", "size-4000x3000-orient-6.jpg", "rgba.png", "rgb.webp",
                           "grey.tiff", "orient-5.jpg"};
  struct Asked {
    std::string relative;
    std::uint32_t w, h;
    std::string alone, together;
  };
  std::vector<Asked> asked;
  for (const char* name : samples) {
    const std::string relative = add_media(name, std::to_string(asked.size()) + stdfs::path(name).extension().string());
    auto image = decode(dir / relative);
    ASSERT_TRUE(image) << image.error();
    // The reference result is made alone, with the size taken from a full decode so that it
    // matches the photo.
    auto url = thumbnail(project_file, relative, image->width, image->height, true);
    ASSERT_TRUE(url) << url.error();
    asked.push_back({relative, image->width, image->height, *url, ""});
  }

  // Installed only after the lone runs: their syncs would otherwise count as arrivals and open the
  // gate early.
  FaultScope faults;
  faults.ops().data_sync = sync_when_all_arrived;
  g_gate.expected = static_cast<int>(asked.size());
  std::vector<std::thread> calls;
  // Each thread writes only its own element, and the vector no longer grows, so the references
  // stay valid.
  for (Asked& a : asked)
    calls.emplace_back([&, &a = a] {
      // Regenerating is essential: the lone runs left cached files, and a cache hit would never
      // reach the sync.
      auto url = thumbnail(project_file, a.relative, a.w, a.h, true);
      a.together = url ? *url : url.error();
    });
  // Joining comes first because the flag and the results are read below without a lock.
  for (auto& t : calls) t.join();
  EXPECT_FALSE(g_gate.timed_out);
  for (const Asked& a : asked) {
    EXPECT_EQ(a.together, a.alone) << a.relative;
    EXPECT_EQ(read_file(preview_file(a.relative, a.w, a.h)), url_bytes(a.alone)) << a.relative;
  }
  EXPECT_FALSE(has_staging_file(previews));
}

}  // namespace
}  // namespace qb
