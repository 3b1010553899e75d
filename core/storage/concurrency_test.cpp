/*
 * Races two threads on one destination and checks that no torn or doubled result can be seen. One
 * test lets two writers replace a single project file while a reader loads it without pause; the
 * other starts two copies of the same photo towards one name. Failures inside threads are counted
 * or stored and judged after the joins. Both tests end by listing the folder, so a staging file
 * left behind fails them too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "document/project_json.h"
#include "storage/digest.h"
#include "storage/project_io.h"
#include "storage/test_support.h"

namespace qb {
namespace {

using namespace qb::testing;

// The padding sets the size of the encoded file: 300000 dots against 100 makes one version far
// longer than the other.
Project named(const std::string& name, std::size_t padding) {
  Project p;
  Layout l;
  l.id = "L1";
  l.name = name + std::string(padding, '.');
  l.width_cm = 50;
  l.height_cm = 40;
  l.border_color = "#000000";
  p.layouts = {l};
  return p;
}

TEST(Concurrency, TwoWritersOfOneProjectFile) {
  TempDir tmp;
  std::string path = (tmp / "p.quiltbox").string();
  // Different sizes, so that a mix of the two could never pass for either.
  const Project a = named("A", 300000);
  const Project b = named("B", 100);
  // The file must exist before the reader starts, because a failed read counts as a failure.
  ASSERT_TRUE(write(path, a).has_value());

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  auto writer = [&](const Project& p) {
    for (int i = 0; i < 40; ++i) {
      if (!write(path, p)) ++failures;
    }
  };
  std::thread reader([&] {
    while (!done) {
      auto seen = read(path);
      if (!seen || (*seen != a && *seen != b)) ++failures;
    }
  });
  std::thread wa(writer, std::cref(a)), wb(writer, std::cref(b));
  wa.join();
  wb.join();
  // Set only after both writers have joined, so the reader keeps loading through all 80 writes.
  done = true;
  reader.join();

  EXPECT_EQ(failures, 0);
  auto last = read(path);
  ASSERT_TRUE(last.has_value()) << last.error();
  EXPECT_TRUE(*last == a || *last == b);
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"p.quiltbox"});
}

TEST(Concurrency, TwoCopiesOfOnePhoto) {
  TempDir tmp;
  std::string photo(2 * 1024 * 1024, 'p');
  // Marks the start of each 4096-byte block with its block number, cut to one byte, so blocks that
  // trade places within a run of 256 change the digest.
  for (std::size_t i = 0; i < photo.size(); i += 4096) photo[i] = static_cast<char>(i / 4096);
  write_file(tmp / "photo.jpg", photo);
  const std::string digest = *hash_file(tmp / "photo.jpg");
  stdfs::create_directory(tmp / "Media");

  for (int round = 0; round < 20; ++round) {
    stdfs::path dest = tmp / "Media" / (std::to_string(round) + ".jpg");
    Result<bool> answers[2];
    std::thread t0([&] { answers[0] = copy_new(tmp / "photo.jpg", dest, digest); });
    std::thread t1([&] { answers[1] = copy_new(tmp / "photo.jpg", dest, digest); });
    t0.join();
    t1.join();
    // Exactly one call may answer true. The loser either answers false, having found the file, or
    // fails with the error checked below; both add 0.
    int created = 0;
    for (const auto& answer : answers) {
      if (answer.has_value()) {
        created += *answer ? 1 : 0;
      } else {
        // The other call published first, between this one's look and its rename.
        EXPECT_EQ(answer.error(), "Cannot publish image: File exists") << round;
      }
    }
    EXPECT_EQ(created, 1) << round;
    EXPECT_EQ(*hash_file(dest), digest) << round;
  }
  EXPECT_FALSE(has_staging_file(tmp / "Media"));
  EXPECT_EQ(names_in(tmp / "Media").size(), 20u);
}

}  // namespace
}  // namespace qb
