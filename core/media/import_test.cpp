/*
 * Runs whole imports of sample photos in a temporary folder and checks what they leave behind: the
 * returned project, the copies in Media, the project file, the progress sent and the exact error
 * text. The fixture gives each test its own folder, and its run helper passes the recording sink
 * along with the default options. Recorded progress is appended and not cleared between runs, so a
 * test that imports twice sees the messages of both. Tests of later imports feed the project
 * returned by one run into the next.
 */
#include "media/import.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <tuple>

#include "media/test_samples.h"
#include "storage/digest.h"
#include "storage/project_io.h"
#include "storage/test_support.h"

namespace qb {
namespace {

namespace stdfs = std::filesystem;
using qb::test::sample;
using qb::testing::names_in;
using qb::testing::read_file;
using qb::testing::TempDir;
using qb::testing::write_file;

// The first slot starts with rotation 12, zoom 2 and a pan of 0.3 and -0.4, so a crop reset shows
// up as a change; the second already has the reset values.
Project new_project() {
  Project p;
  Layout layout{"layout-1", "Puzzle", 500, 50.0, 35.0, 2.0, "#ffffff", {}};
  layout.slots.push_back(Slot{"slot-1", std::nullopt, 0, 0, 0.5, 1, 12, 2, 0.3, -0.4, true});
  layout.slots.push_back(Slot{"slot-2", std::nullopt, 0.5, 0, 0.5, 1, 0, 1, 0, 0, false});
  p.layouts.push_back(layout);
  return p;
}

using Progress = std::tuple<std::uint64_t, std::uint64_t, std::string>;

// A project folder with photos to import from a folder beside it.
struct ImportTest : ::testing::Test {
  // Declared before the paths below because their initialisers use it; members are initialised in
  // declaration order.
  TempDir dir;
  std::string project_file = (dir / "album.quiltbox").string();
  stdfs::path photos = dir / "photos";
  stdfs::path media = dir / "Media";
  std::vector<Progress> progress;
  ImportProgressSink sink = [this](std::uint64_t done, std::uint64_t total, std::string_view name) -> Result<void> {
    progress.emplace_back(done, total, std::string(name));
    return {};
  };

  void SetUp() override { stdfs::create_directory(photos); }

  // Copies a sample under a name of the test's choosing, which lets content and extension
  // disagree. Reusing a name replaces the earlier file.
  std::string photo(const std::string& sample_name, const std::string& as) {
    stdfs::copy_file(sample(sample_name), photos / as, stdfs::copy_options::overwrite_existing);
    return (photos / as).string();
  }

  // Reads the sink member at the time of the call, so a test can assign another sink before
  // running.
  Result<Project> run(Project p, const std::vector<std::string>& sources,
                      std::optional<ImportTarget> target = std::nullopt) {
    return import_with_progress(project_file, std::move(p), sources, target, sink);
  }
};

TEST_F(ImportTest, CopiesEachDistinctPhotoOnceNamedByItsContent) {
  // Fixes the umask so that the 0644 expected below (0666 without 022) does not depend on the
  // environment the tests run in.
  qb::testing::UmaskScope mask(022);
  const std::string turned = photo("size-4000x3000-orient-6.jpg", "holiday.JPEG");
  const std::string twice = photo("size-4000x3000-orient-6.jpg", "copy of holiday.jpg");
  const std::string misnamed = photo("orient-1.jpg", "photo.png");
  const std::string png = photo("rgba.png", "alpha.png");
  // Five sources hold three distinct contents: the second and the last have the bytes of the first
  // and must add neither an asset nor a file.
  auto result = run(new_project(), {turned, twice, misnamed, png, turned});
  ASSERT_TRUE(result) << result.error();

  const std::string h_turned = *hash_file(turned), h_jpg = *hash_file(misnamed), h_png = *hash_file(png);
  // Orientation 6 is a quarter turn, so the stored 4000x3000 is recorded as 3000x4000. The
  // extension follows the content and not the name: photo.png holds a JPEG and is stored as .jpg,
  // and holiday.JPEG becomes .jpg too.
  const std::vector<Asset> expected = {
      {h_turned, "holiday.JPEG", "Media/" + h_turned + ".jpg", 3000, 4000},
      {h_jpg, "photo.png", "Media/" + h_jpg + ".jpg", 64, 48},
      {h_png, "alpha.png", "Media/" + h_png + ".png", 40, 30},
  };
  EXPECT_EQ(result->assets, expected);
  EXPECT_EQ(names_in(media), (std::set<std::string>{h_turned + ".jpg", h_jpg + ".jpg", h_png + ".png"}));
  EXPECT_EQ(read_file(media / (h_turned + ".jpg")), read_file(turned));
  for (const auto& name : names_in(media)) {
    if (name[0] != '.') {
      EXPECT_EQ(qb::testing::permissions(media / name), 0644u) << name;
    }
  }
  EXPECT_EQ(qb::testing::permissions(project_file), 0644u);

  // Progress counts sources, not assets. Repeats get their own message, under the name they were
  // given in that place, and the total stays 5.
  const std::vector<Progress> sent = {{1, 5, "holiday.JPEG"},
                                      {2, 5, "copy of holiday.jpg"},
                                      {3, 5, "photo.png"},
                                      {4, 5, "alpha.png"},
                                      {5, 5, "holiday.JPEG"}};
  EXPECT_EQ(progress, sent);
  auto on_disk = read(project_file);
  ASSERT_TRUE(on_disk) << on_disk.error();
  EXPECT_EQ(*on_disk, *result);
}

// Phone photos: HEIC and AVIF keep their own extension and record the size
// they are shown at, after the file's own rotation; a cut one is refused
// with libheif's words and leaves nothing behind.
TEST_F(ImportTest, HeicAndAvifAreStoredUnderTheirOwnExtension) {
  const std::string heic = photo("rotated-exif.heic", "IMG_0001.HEIC");
  const std::string avif = photo("deep.avif", "deep.avif");
  auto result = run(new_project(), {heic, avif});
  ASSERT_TRUE(result) << result.error();
  const std::string h_heic = *hash_file(heic), h_avif = *hash_file(avif);
  const std::vector<Asset> expected = {
      {h_heic, "IMG_0001.HEIC", "Media/" + h_heic + ".heic", 64, 48},
      {h_avif, "deep.avif", "Media/" + h_avif + ".avif", 40, 30},
  };
  EXPECT_EQ(result->assets, expected);
  EXPECT_EQ(read_file(media / (h_heic + ".heic")), read_file(heic));

  const std::string cut = photo("truncated.heic", "cut.heic");
  // Imports into the project returned above, so the folder already holds two photos; the failing
  // call must leave those alone, as the last check shows.
  auto refused = run(*result, {cut});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cut.heic: Unsupported image " + cut +
                                 ": Invalid input: Unexpected end of file: Extent in iloc box references data "
                                 "outside of file bounds (points to file position 521)");
  EXPECT_EQ(names_in(media), (std::set<std::string>{h_heic + ".heic", h_avif + ".avif"}));
}

TEST_F(ImportTest, KnownPhotoKeepsItsAssetAndIsRestoredOrChecked) {
  const std::string first = photo("orient-3.png", "first.png");
  auto imported = run(new_project(), {first});
  ASSERT_TRUE(imported) << imported.error();
  // Taken by value as the reference for the later runs: its id and name must stay the same even
  // when the photo comes back under another name.
  const Asset asset = imported->assets.at(0);
  const stdfs::path media_file = dir / asset.path;

  // The same bytes under another name: no new asset, the old name stays.
  stdfs::remove(media_file);
  // The digest is the same, so the photo is recognised, and since its media file was just removed
  // the bytes are copied again from renamed.png.
  auto restored = run(*imported, {photo("orient-3.png", "renamed.png")});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->assets, std::vector<Asset>{asset});
  EXPECT_EQ(read_file(media_file), read_file(first));

  // A media file altered behind the project's back is a conflict, and
  // nothing changes.
  write_file(media_file, "altered");
  const std::string before = read_file(project_file);
  // The conflict is on the first source, so new.png, although readable, must not be published.
  auto conflict = run(*restored, {first, photo("rgb.png", "new.png")});
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(), "Media filename conflict: " + media_file.string());
  EXPECT_EQ(read_file(project_file), before);
  // Only the altered file may be there: the import neither overwrites nor deletes a file it did
  // not publish.
  EXPECT_EQ(names_in(media), std::set<std::string>{media_file.filename().string()});
}

// Every spelling of a media path that validation accepts names the same file,
// which a missing copy is restored under.
TEST_F(ImportTest, KnownPhotoIsRestoredWhateverTheSpellingOfItsPath) {
  const std::string source = photo("rgb.png", "a.png");
  const std::string digest = *hash_file(source);
  const std::string file_name = digest + ".png";
  // By the rules of last_component, all four spellings end in the same file name: empty parts and
  // a "." after the first part do not count.
  for (const std::string& spelling : {"Media/" + file_name + "/", "Media/" + file_name + "/.",
                                      "Media/./" + file_name, "Media//" + file_name}) {
    Project p = new_project();
    p.assets.push_back(Asset{digest, "a.png", spelling, 40, 30});
    // Clears what the previous round restored, so each spelling has a missing file to bring back.
    // In the first round there is nothing to remove, which is no error.
    stdfs::remove(media / file_name);
    auto result = run(p, {source});
    ASSERT_TRUE(result) << spelling << ": " << result.error();
    // The asset keeps the path as it was spelled; restoring the file does not rewrite it.
    EXPECT_EQ(result->assets, p.assets) << spelling;
    EXPECT_EQ(names_in(media), std::set<std::string>{file_name}) << spelling;
  }
}

TEST_F(ImportTest, DropOntoSlotPutsThePhotoThereWithItsCropReset) {
  const std::string source = photo("orient-5.webp", "drop.webp");
  auto dropped = run(new_project(), {source}, ImportTarget{"layout-1", "slot-1"});
  ASSERT_TRUE(dropped) << dropped.error();
  const Slot& slot = dropped->layouts[0].slots[0];
  EXPECT_EQ(slot.asset_id, dropped->assets.at(0).id);
  // Rotation, zoom and pan go from 12, 2, 0.3 and -0.4 to 0, 1, 0 and 0.
  EXPECT_EQ(std::tie(slot.rotation, slot.zoom, slot.pan_x, slot.pan_y), std::tuple(0.0, 1.0, 0.0, 0.0));
  // Position, size and the lock are the slot's own and survive the drop. The slot is locked, and
  // that does not stop a drop.
  EXPECT_EQ(std::tie(slot.x, slot.y, slot.w, slot.h, slot.locked), std::tuple(0.0, 0.0, 0.5, 1.0, true));

  // Dropping a photo the project already holds onto a used slot resets it too.
  Project edited = *dropped;
  // The slot already shows this very photo, with zoom 3. The drop must reset the crop even though
  // the asset id does not change.
  edited.layouts[0].slots[1].asset_id = edited.assets[0].id;
  edited.layouts[0].slots[1].zoom = 3;
  auto again = run(edited, {source}, ImportTarget{"layout-1", "slot-2"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->assets.size(), 1u);
  EXPECT_EQ(again->layouts[0].slots[1].zoom, 1.0);
}

TEST_F(ImportTest, DropChecksComeBeforeAnyFileIsTouched) {
  const std::string a = photo("rgb.png", "a.png"), b = photo("grey.png", "b.png");
  struct Case {
    std::vector<std::string> sources;
    ImportTarget target;
    std::string message;
  };
  // A target needs exactly one source, so two and none are both refused, and an unknown slot and
  // an unknown layout share one message.
  const Case cases[] = {
      {{a, b}, {"layout-1", "slot-1"}, "Drop one image at a time onto a slot"},
      {{}, {"layout-1", "slot-1"}, "Drop one image at a time onto a slot"},
      {{a}, {"layout-1", "slot-9"}, "The target slot no longer exists"},
      {{a}, {"layout-9", "slot-1"}, "The target slot no longer exists"},
  };
  for (const Case& c : cases) {
    auto result = run(new_project(), c.sources, c.target);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    // An import creates the Media folder even when there is nothing to import, so its absence
    // shows that the checks ran before that step.
    EXPECT_FALSE(stdfs::exists(media));
    EXPECT_TRUE(progress.empty());
  }
}

// The third of five photos fails: the two copies already published go, the
// project file is not written, and progress was sent for two photos only.
TEST_F(ImportTest, FailureDeletesExactlyThePublishedFiles) {
  // A file that was there before the call shows that cleaning up removes the call's own copies and
  // does not empty the folder.
  stdfs::create_directory(media);
  write_file(media / "kept-from-before.txt", "old");
  const std::string gif = photo("picture.gif", "anim.gif");
  auto result = run(new_project(), {photo("rgb.png", "1.png"), photo("grey.jpg", "2.jpg"), gif,
                                    photo("rgb.webp", "4.webp"), photo("grey.tiff", "5.tiff")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "anim.gif: Unsupported image " + gif + ": GIF images cannot be imported");
  EXPECT_EQ(names_in(media), std::set<std::string>{"kept-from-before.txt"});
  // The project file did not exist before, so a failed import must not create one.
  EXPECT_FALSE(stdfs::exists(project_file));
  EXPECT_EQ(progress, (std::vector<Progress>{{1, 5, "1.png"}, {2, 5, "2.jpg"}}));
}

// Writing the project file is the last step; when it fails the copies go too.
TEST_F(ImportTest, FailingProjectWriteDeletesTheCopies) {
  // The photo itself is fine, but a project file may not lie in a folder named Media, so the
  // failure comes only at the final write. This project's own media folder would be Media/Media.
  const stdfs::path inside = dir / "Media" / "album.quiltbox";
  stdfs::create_directory(dir / "Media");
  auto result = import_with_progress(inside.string(), new_project(), {photo("rgb.png", "a.png")}, std::nullopt, sink);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cannot save a project inside a Media folder");
  // One message proves that the photo had been taken in before the write failed, so there was a
  // copy to undo.
  EXPECT_EQ(progress.size(), 1u);
  EXPECT_TRUE(names_in(dir / "Media" / "Media").empty());
}

TEST_F(ImportTest, RefusesSourcesThatAreNotPhotoFiles) {
  stdfs::create_directory(photos / "folder.jpg");
  const std::string truncated = photo("truncated.png", "cut.png");
  const std::string scans = photo("scans-rgb.jpg", "scans.jpg");
  struct Case {
    std::string source;
    std::string message;
  };
  // The cases fail at successive steps: no last component in the path, inspection, the test for a
  // regular file, and finally decoding. The decoding messages carry the file name in front.
  const Case cases[] = {
      {"/", "Image has no filename"},
      {(photos / "missing.jpg").string(), "Cannot inspect missing.jpg: No such file or directory"},
      {(photos / "folder.jpg").string(), "folder.jpg is not a regular image file"},
      {truncated, "cut.png: Cannot decode image: unexpected end of file"},
      {scans, "scans.jpg: Cannot decode image: the JPEG has more than 64 scans, the most a photo may have"},
  };
  for (const Case& c : cases) {
    auto result = run(new_project(), {c.source});
    ASSERT_FALSE(result) << c.source;
    EXPECT_EQ(result.error(), c.message);
  }
  EXPECT_TRUE(names_in(media).empty());
  EXPECT_FALSE(stdfs::exists(project_file));
}

TEST_F(ImportTest, UndeliverableProgressUndoesTheCopy) {
  // Replaces the recording sink before the run. A source's message is sent after its copy is
  // published, so a failing sink leaves a file that has to be taken back.
  sink = [](std::uint64_t, std::uint64_t, std::string_view) -> Result<void> { return fail("channel closed"); };
  auto result = run(new_project(), {photo("rgb.png", "a.png")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cannot report import progress: channel closed");
  EXPECT_TRUE(names_in(media).empty());
}

TEST_F(ImportTest, NamesComeFromTheLinkAndInvalidUtf8IsReplaced) {
  const std::string target = photo("rgb.png", "real.png");
  stdfs::create_symlink(target, photos / "link.png");
  // The byte E9 would start a three-byte UTF-8 sequence, but a full stop follows it, so it is
  // invalid by itself and becomes the replacement character EF BF BD. The file is still opened by
  // its original bytes.
  const std::string odd = photo("grey.png", "caf\xE9.png");
  auto result = run(new_project(), {(photos / "link.png").string(), odd});
  ASSERT_TRUE(result) << result.error();
  // The contents come from the file the link points to, but the name recorded is that of the link
  // and not real.png.
  EXPECT_EQ(result->assets.at(0).name, "link.png");
  EXPECT_EQ(result->assets.at(1).name, "caf\xEF\xBF\xBD.png");
}

TEST_F(ImportTest, NothingToImportStillWritesTheProject) {
  // An empty list is a success as long as no slot is targeted: the project comes back unchanged
  // and is still saved.
  auto result = run(new_project(), {});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, new_project());
  EXPECT_EQ(*read(project_file), new_project());
  EXPECT_TRUE(stdfs::is_directory(media));
}

// An import tidies what a killed import left in the Media folder before it
// stages copies of its own.
TEST_F(ImportTest, RemovesAbandonedStagingFilesFirst) {
  stdfs::create_directory(media);
  for (const char* name : {".tmpOld123", ".tmpNew123"}) {
    write_file(media / name, "half a photo");
    ::chmod((media / name).c_str(), 0600);
  }
  // Sets both access and modification time two hours back. The other file keeps its fresh time and
  // must stay, since a recent staging file could belong to an import still running.
  const timespec old[2] = {{::time(nullptr) - 2 * 3600, 0}, {::time(nullptr) - 2 * 3600, 0}};
  // Without the older time both files would look recent and the test would prove nothing, so a
  // failure here stops it.
  ASSERT_EQ(::utimensat(AT_FDCWD, (media / ".tmpOld123").c_str(), old, 0), 0);
  auto result = run(new_project(), {photo("orient-1.jpg", "a.jpg")});
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(stdfs::exists(media / ".tmpOld123"));
  EXPECT_TRUE(stdfs::exists(media / ".tmpNew123"));
}

// With a skip report, each source that is no readable photo is left out with
// its message and the rest imported in one call; the project's own failures
// still end it.
TEST_F(ImportTest, SkippedSourcesAreReportedAndTheRestImported) {
  const std::string good = photo("orient-1.jpg", "good.jpg");
  const std::string fake = photo("not-a-picture.jpg", "fake.jpg");
  const std::string png = photo("rgba.png", "alpha.png");
  const std::string gone = (photos / "gone.jpg").string();
  std::vector<std::pair<std::size_t, std::string>> skipped;
  ImportOptions options;
  options.skipped = [&](std::size_t index, std::string_view message) -> Result<void> {
    skipped.emplace_back(index, std::string(message));
    return {};
  };
  // Unreadable sources stand first and third, so the import has to carry on after a skip at the
  // start as well as after one between good photos.
  auto result = import_with_progress(project_file, new_project(), {fake, good, gone, png}, std::nullopt, sink, options);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->assets.size(), 2u);
  EXPECT_EQ(result->assets[0].name, "good.jpg");
  EXPECT_EQ(result->assets[1].name, "alpha.png");
  // Imports one bad source without a skip report to get the error it would end a call with; the
  // skipped message must be the same text.
  auto alone = [&](const std::string& source) { return run(new_project(), {source}).error(); };
  // The indices are places in the source list, 0 and 2, and not a running count of skips.
  const std::vector<std::pair<std::size_t, std::string>> expected = {{0, alone(fake)}, {2, alone(gone)}};
  EXPECT_EQ(skipped, expected);
  // The single failing imports above used the same project file, so this also shows that they left
  // the saved project as it was.
  EXPECT_EQ(*read(project_file), *result);

  // A skip report that cannot be delivered ends the call like any progress.
  options.skipped = [](std::size_t, std::string_view) -> Result<void> { return fail("closed"); };
  auto undelivered = import_with_progress(project_file, new_project(), {fake}, std::nullopt, sink, options);
  EXPECT_EQ(undelivered.error(), "Cannot report import progress: closed");
}

}  // namespace
}  // namespace qb
