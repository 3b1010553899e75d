// The import works ahead on many threads; these check that nothing a caller
// can see depends on how many.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <tuple>

#include "media/import.h"
#include "media/test_samples.h"
#include "storage/digest.h"
#include "storage/test_support.h"

namespace qb {
namespace {

namespace stdfs = std::filesystem;
using qb::test::sample;
using qb::testing::has_staging_file;
using qb::testing::read_file;
using qb::testing::TempDir;
using qb::testing::write_file;

using Progress = std::tuple<std::uint64_t, std::uint64_t, std::string>;

// Everything an import leaves for its caller to see.
struct Outcome {
  std::optional<Project> project;
  std::string error;
  std::vector<Progress> progress;
  std::optional<std::string> project_file;
  std::map<std::string, std::string> media;  // file name -> bytes
};

std::map<std::string, std::string> contents(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& entry : stdfs::directory_iterator(dir, ec)) out[entry.path().filename()] = read_file(entry.path());
  return out;
}

void expect_same(const Outcome& one, const Outcome& many, const std::string& label) {
  EXPECT_EQ(one.error, many.error) << label;
  EXPECT_EQ(one.project, many.project) << label;
  EXPECT_EQ(one.progress, many.progress) << label;
  EXPECT_EQ(one.project_file, many.project_file) << label;
  EXPECT_EQ(one.media, many.media) << label;
}

// One project folder that each run starts afresh, so that both runs see the
// same paths, and a folder of photos beside it.
struct ImportOrderTest : ::testing::Test {
  TempDir dir;
  stdfs::path project = dir / "project";
  std::string project_file = (project / "album.quiltbox").string();
  stdfs::path media = project / "Media";
  stdfs::path photos = dir / "photos";
  Asset known;

  void SetUp() override {
    stdfs::create_directory(photos);
    known_photo("rgb.png", "known.png");
  }

  std::string photo(const std::string& sample_name, const std::string& as) {
    stdfs::copy_file(sample(sample_name), photos / as, stdfs::copy_options::overwrite_existing);
    return (photos / as).string();
  }

  void known_photo(const std::string& sample_name, const std::string& as) {
    const std::string digest = *hash_file(photo(sample_name, as));
    known = Asset{digest, as, "Media/" + digest + ".png", 40, 30};
  }

  // A project holding one photo, with an unrelated file in its Media folder.
  Project fresh_project() {
    stdfs::remove_all(project);
    stdfs::create_directories(media);
    write_file(media / "kept-from-before.txt", "old");
    stdfs::copy_file(photos / known.name, project / known.path);
    Project p;
    p.layouts.push_back(Layout{"layout-1", "Puzzle", 500, 50.0, 35.0, 2.0, "#ffffff", {}});
    p.assets.push_back(known);
    write_file(project_file, "before");
    return p;
  }

  Outcome run(const Project& p, const std::vector<std::string>& sources, unsigned threads) {
    Outcome out;
    auto sink = [&out](std::uint64_t done, std::uint64_t total, std::string_view name) -> Result<void> {
      out.progress.emplace_back(done, total, std::string(name));
      return {};
    };
    auto result = import_with_progress(project_file, p, sources, std::nullopt, sink, ImportOptions{threads});
    if (result) out.project = *result;
    else out.error = result.error();
    if (stdfs::exists(project_file)) out.project_file = read_file(project_file);
    out.media = contents(media);
    EXPECT_FALSE(has_staging_file(media));
    return out;
  }
};

// A JPEG of many rows cut short: it fails only once most of it is decoded,
// long after a missing file behind it has failed.
std::string slow_to_fail(const stdfs::path& path) {
  const std::string whole = read_file(sample("size-4000x3000.jpg"));
  write_file(path, whole.substr(0, whole.size() * 9 / 10));
  return path.string();
}

TEST_F(ImportOrderTest, OneThreadAndManyGiveTheSameProjectProgressAndFailure) {
  const std::string a = photo("orient-6.jpg", "a.jpg"), a_again = photo("orient-6.jpg", "a again.jpg");
  const std::string b = photo("rgba.png", "b.png"), c = photo("rgb.webp", "c.webp");
  const std::string d = photo("grey.tiff", "d.tiff"), e = photo("size-300x200.png", "e.png");
  const std::string cut = photo("truncated.png", "cut.png"), gif = photo("picture.gif", "anim.gif");
  const std::string own = (photos / known.name).string();
  const std::string slow = slow_to_fail(photos / "slow.jpg"), missing = (photos / "missing.jpg").string();
  const std::string cut_failure = "cut.png: Cannot decode image: unexpected end of file";

  enum class Before { as_saved, media_altered, media_deleted };
  struct Case {
    std::string label;
    Before before;
    std::vector<std::string> sources;
    std::string error;  // empty for success
  };
  const Case cases[] = {
      {"new, repeated and known photos", Before::as_saved, {a, b, a_again, own, c, d, a, e}, ""},
      {"a known photo whose media file is gone", Before::media_deleted, {b, own, a, own}, ""},
      {"unreadable first", Before::as_saved, {cut, a, b, c}, cut_failure},
      {"unreadable third", Before::as_saved, {a, b, cut, c, d, e}, cut_failure},
      {"unreadable last", Before::as_saved, {a, b, c, d, cut}, cut_failure},
      {"a GIF", Before::as_saved, {a, gif, b, c},
       "anim.gif: Unsupported image " + gif + ": GIF images cannot be imported"},
      {"a known photo whose media file was altered", Before::media_altered, {a, b, own, c},
       "Media filename conflict: " + (project / known.path).string()},
      {"a later source failing first", Before::as_saved, {a, slow, b, missing, c},
       "slow.jpg: Cannot decode image: Premature end of JPEG file"},
  };
  for (const Case& batch : cases) {
    Outcome outcomes[2];
    for (int pass = 0; pass < 2; ++pass) {
      Project p = fresh_project();
      if (batch.before == Before::media_altered) write_file(project / known.path, "altered");
      if (batch.before == Before::media_deleted) stdfs::remove(project / known.path);
      outcomes[pass] = run(p, batch.sources, pass == 0 ? 1 : 8);
    }
    const Outcome& one = outcomes[0];
    EXPECT_EQ(one.error, batch.error) << batch.label;
    if (!one.error.empty()) {
      EXPECT_EQ(one.project_file, "before") << batch.label;
      EXPECT_LT(one.progress.size(), batch.sources.size()) << batch.label;
    }
    expect_same(one, outcomes[1], batch.label);
  }
}

// The third of twenty fails while the photos behind it have been copied
// ahead: none of those copies, and none of the first two, may stay.
TEST_F(ImportOrderTest, FailureAtTheThirdOfTwentyLeavesMediaAsItWas) {
  const std::string jpeg = read_file(sample("orient-1.jpg"));
  std::vector<std::string> sources;
  for (int i = 0; i < 20; ++i) {
    const stdfs::path path = photos / ("photo-" + std::to_string(i) + ".jpg");
    // Bytes after the end of the picture make each file its own photo.
    write_file(path, jpeg + std::string(static_cast<std::size_t>(i + 1), 'x'));
    sources.push_back(path.string());
  }
  sources[2] = photo("picture.gif", "third.gif");
  for (unsigned threads : {1u, 4u, 16u}) {
    const Project p = fresh_project();
    const auto before = contents(media);
    Outcome out = run(p, sources, threads);
    EXPECT_EQ(out.error, "third.gif: Unsupported image " + sources[2] + ": GIF images cannot be imported");
    EXPECT_EQ(out.media, before) << threads << " threads";
    EXPECT_EQ(out.project_file, "before");
    EXPECT_EQ(out.progress, (std::vector<Progress>{{1, 20, "photo-0.jpg"}, {2, 20, "photo-1.jpg"}}));
  }
}

// An exception still reaches the caller, as it always did, but the copies
// published before it are gone first.
TEST_F(ImportOrderTest, AnExceptionLeavesMediaAsItWas) {
  const std::vector<std::string> sources = {photo("rgb.png", "a.png"), photo("grey.jpg", "b.jpg"),
                                            photo("rgb.webp", "c.webp")};
  for (unsigned threads : {1u, 8u}) {
    const Project p = fresh_project();
    const auto before = contents(media);
    int sent = 0;
    auto sink = [&sent](std::uint64_t, std::uint64_t, std::string_view) -> Result<void> {
      if (++sent == 2) throw std::runtime_error("the channel broke");
      return {};
    };
    EXPECT_THROW(import_with_progress(project_file, p, sources, std::nullopt, sink, ImportOptions{threads}),
                 std::runtime_error);
    EXPECT_EQ(contents(media), before) << threads << " threads";
    EXPECT_FALSE(has_staging_file(media));
  }
}

int refuse_media_staging(const char* path, mode_t mode) {
  if (std::string_view(path).find("/Media/.tmp") != std::string_view::npos) return -EACCES;
  return fs::system_ops().create_exclusive(path, mode);
}

// Copies are staged inside the open Media folder, the only staging file made
// relative to a folder here.
int refuse_staging_in_folder(int, const char*, mode_t) { return -EACCES; }

// The copy is made before its destination is looked at, but its failure
// counts only where copy_new would have copied: not when the media file is
// there already.
TEST_F(ImportOrderTest, ACopyFailingAheadCountsOnlyWhereTheFileIsMissing) {
  const std::string source = photo("grey.png", "g.png");
  const std::string file_name = *hash_file(source) + ".png";
  qb::testing::FaultScope faults;
  faults.ops().create_exclusive = refuse_media_staging;
  faults.ops().create_exclusive_at = refuse_staging_in_folder;
  for (unsigned threads : {1u, 8u}) {
    Project p = fresh_project();
    stdfs::copy_file(source, media / file_name);
    Outcome there = run(p, {source, source}, threads);
    EXPECT_EQ(there.error, "") << threads << " threads";
    EXPECT_EQ(there.media.size(), 3u);

    p = fresh_project();
    Outcome missing = run(p, {source, source}, threads);
    EXPECT_EQ(missing.error, "Cannot stage image: Permission denied") << threads << " threads";
    EXPECT_TRUE(missing.progress.empty());
  }
}

}  // namespace
}  // namespace qb
