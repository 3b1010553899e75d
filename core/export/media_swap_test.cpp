// Another program renaming a symbolic link over a media file, and the real
// file back, again and again while previews and exports read it: every
// answer shows the project's own photo or refuses the link, never the
// picture the link points at.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "export/test_support.h"
#include "media/decode.h"
#include "media/preview.h"

namespace qb {
namespace {

using testing::ProjectFolder;
using testing::solid_rgb;

// The judge in the test compares the whole error text with this one, so a failure worded
// differently counts as unexpected, not as a refusal.
constexpr char kRefused[] = "Media is not a regular file: Media/p.png";

// The red of the project's photo, against the outside photo's blue.
bool is_own_red(const std::uint8_t* px) { return px[0] > 200 && px[1] < 50 && px[2] < 50; }

// Cuts off the data URL prefix and decodes the rest, four characters to three bytes.
// EVP_DecodeBlock counts padding as zero bytes in its result, so they are trimmed afterwards:
// "QQ==" decodes to 3 bytes, less 2 for the padding, leaving 1.
std::string png_of_url(const std::string& url) {
  const std::string b64 = url.substr(std::string_view("data:image/png;base64,").size());
  std::string out(b64.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  const std::size_t pad = b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(std::max(n, 0)) - pad);
  return out;
}

TEST(MediaSwap, PreviewsAndExportsNeverReadThroughALinkSwappedIn) {
  ProjectFolder f;
  f.add_png("p", 32, 32, PNG_COLOR_TYPE_RGB, solid_rgb(32, 32, 255, 0, 0));
  f.add_slot("p", 0, 0, 1, 1);
  testing::TempDir elsewhere;
  testing::write_png(elsewhere / "outside.png", 32, 32, PNG_COLOR_TYPE_RGB, 8, solid_rgb(32, 32, 0, 0, 255));
  const auto media = f.dir() / "Media";
  // Read before the swapper starts, while the path still holds the real photo; these bytes restore
  // it on each turn.
  const std::string own = testing::read_file(media / "p.png");

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string link = (media / ".link").string(), back = (media / ".back").string();
    const std::string target = (media / "p.png").string(), outside = (elsewhere / "outside.png").string();
    while (!stop) {
      ::symlink(outside.c_str(), link.c_str());
      // Renaming moves the link itself, not what it points at, and frees the side name for the
      // next symlink call.
      std::rename(link.c_str(), target.c_str());
      ::usleep(50);
      testing::write_file(back, own);
      std::rename(back.c_str(), target.c_str());
      ::usleep(200);
    }
  });

  int shown = 0, refused = 0;
  std::string unexpected;
  // Sorts an answer into shown, refused or unexpected. Only the first unexpected one is kept, and
  // the loop goes on.
  const auto judge = [&](const Result<void>& outcome, bool own_pixels) {
    if (outcome) {
      ++shown;
      if (!own_pixels && unexpected.empty()) unexpected = "the outside picture was read";
    } else if (outcome.error() == kRefused) {
      ++refused;
    } else if (unexpected.empty()) {
      unexpected = outcome.error();
    }
  };
  testing::TempDir check_png;
  for (int round = 0; round < 300; ++round) {
    auto url = thumbnail(f.project_file().string(), "Media/p.png", 32, 32, true);
    bool own_pixels = false;
    if (url) {
      testing::write_file(check_png / "preview.png", png_of_url(*url));
      auto image = decode(check_png / "preview.png");
      own_pixels = image && image->channels() == 3 && is_own_red(image->pixels.data());
    }
    judge(url ? Result<void>{} : Result<void>(std::unexpected(url.error())), own_pixels);
    // Every fifth round also exports, 60 times in 300 rounds, with the last argument true in half
    // of them.
    if (round % 5 != 0) continue;
    auto exported = f.export_to("out.png", 100, 0, round % 10 == 0);
    own_pixels = exported && is_own_red(testing::read_png(f.dir() / "out.png").at(50, 50));
    judge(exported, own_pixels);
  }
  // The swapper checks the flag only between turns, so it ends with the real photo back in place.
  // It must be joined before the locals it captures go away.
  stop = true;
  swapper.join();

  EXPECT_EQ(unexpected, "");
  // Without this the test would pass if each answer were a refusal. The number of refusals depends
  // on timing, so it is only printed.
  EXPECT_GT(shown, 0);
  std::printf("%d answers with the project's photo, %d refusals\n", shown, refused);
  // What the cache keeps is the project's photo too.
  for (const auto& name : testing::names_in(media / ".quiltbox-previews")) {
    auto image = decode(media / ".quiltbox-previews" / name);
    ASSERT_TRUE(image) << name;
    EXPECT_TRUE(is_own_red(image->pixels.data())) << name;
  }
}

}  // namespace
}  // namespace qb
