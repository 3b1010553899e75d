/*
 * Runs writing, finding and discarding against real files in temporary folders. Project
 * modification times are set by hand and written_ms is passed in, so which of the two is newer
 * never depends on the clock. A find answers in two layers, and the tests check both: the outer
 * result says whether the look itself worked, the inner optional whether a document is offered.
 */
#include "storage/recovery.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <chrono>

#include "storage/test_support.h"

namespace qb {
namespace {

using testing::TempDir;
using testing::names_in;
using testing::permissions;
using testing::read_file;
using testing::write_file;

// Only the failure test uses the real time, as the write there fails before the value matters.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Sets a file's modification time, in whole seconds since 1970.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds) {
  // Sets access and modification time alike. Whole seconds are enough, because the cases that need
  // a millisecond's difference vary written_ms instead.
  struct utimbuf times {
    static_cast<time_t>(seconds), static_cast<time_t>(seconds)
  };
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

TEST(Recovery, KeepsTheDocumentOfEachProjectApartFromTheProjectFile) {
  TempDir tmp;
  const auto state = tmp / "state";  // not there yet: made on first write
  const std::string project = (tmp / "Holiday" / "Holiday.quiltbox").string();
  std::filesystem::create_directories(tmp / "Holiday");
  write_file(project, "saved");
  // 1000 s is 1,000,000 ms, so the recovery written below at 2,000,000 is the newer one.
  set_mtime(project, 1000);

  ASSERT_TRUE(write_recovery(state, project, "{\"edited\":1}", 2'000'000));
  // The non-ASCII letter checks that text survives the trip through JSON unchanged.
  ASSERT_TRUE(write_recovery(state, std::nullopt, "{\"untitled\":\"é\"}", 3'000'000));

  auto found = find_recovery(state, project);
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->document, "{\"edited\":1}");
  EXPECT_EQ((*found)->written_ms, 2'000'000);
  auto untitled = find_recovery(state, std::nullopt);
  ASSERT_TRUE(untitled && *untitled);
  EXPECT_EQ((*untitled)->document, "{\"untitled\":\"é\"}");

  EXPECT_EQ(read_file(project), "saved");
  EXPECT_EQ(names_in(tmp / "Holiday"), (std::set<std::string>{"Holiday.quiltbox"}));
  // One file for the project and one for the untitled document, which shows that the second write
  // did not replace the first.
  EXPECT_EQ(names_in(state / "quiltbox" / "recovery").size(), 2u);
  EXPECT_FALSE(testing::has_staging_file(state / "quiltbox" / "recovery"));
  // All three folders were missing, so the first write made each of them and their modes come from
  // make_dirs.
  for (const auto& dir : {state, state / "quiltbox", state / "quiltbox" / "recovery"}) {
    EXPECT_EQ(permissions(dir), 0700u) << dir;
  }
  // Nothing was ever written for this path: the look succeeds and offers nothing.
  auto other = find_recovery(state, (tmp / "Other.quiltbox").string());
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
}

TEST(Recovery, ALaterWriteReplacesTheEarlierAndDiscardRemovesIt) {
  TempDir tmp;
  // Without a project there is no modification time to compare with, so times as small as 1 and 2
  // are still offered.
  ASSERT_TRUE(write_recovery(tmp.path(), std::nullopt, "first", 1));
  ASSERT_TRUE(write_recovery(tmp.path(), std::nullopt, "second", 2));
  auto found = find_recovery(tmp.path(), std::nullopt);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->document, "second");

  ASSERT_TRUE(discard_recovery(tmp.path(), std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(recovery_path(tmp.path(), std::nullopt)));
  // Discarding again finds no file and must still succeed.
  EXPECT_TRUE(discard_recovery(tmp.path(), std::nullopt));
  found = find_recovery(tmp.path(), std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
}

// Files that offer nothing are removed when looked at; the project is never touched.
TEST(Recovery, OneThatIsStaleOrNotOursIsRemovedWhenLookedFor) {
  struct Case {
    const char* what;
    std::int64_t project_mtime_s;  // 0: no project file
    std::int64_t written_ms;
    const char* replace_with;  // null: the file as written
    bool offered;
  };
  // A project time of 1000 s is 1,000,000 ms, so the first three rows sit one above, one below and
  // exactly on the limit. The row for another project is well formed and late enough at 2,000,000,
  // which leaves its path as the reason to refuse it.
  const Case cases[] = {
      {"written after the last save", 1000, 1'000'001, nullptr, true},
      {"saved after it was written", 1000, 999'999, nullptr, false},
      {"saved in the same millisecond", 1000, 1'000'000, nullptr, false},
      {"project file gone", 0, 5, nullptr, true},
      {"not JSON", 1000, 2'000'000, "{not json", false},
      {"another project's", 1000, 2'000'000, R"({"project":"/else.quiltbox","written":2000000,"document":"x"})", false},
      {"document not a string", 1000, 2'000'000, R"({"project":null,"written":2000000,"document":{}})", false},
      {"empty", 1000, 2'000'000, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string project = (tmp / "P.quiltbox").string();
    if (c.project_mtime_s) {
      write_file(project, "saved");
      set_mtime(project, c.project_mtime_s);
    }
    // Each case starts from a genuine recovery file, so the folder and name are the real ones
    // before any content is swapped.
    ASSERT_TRUE(write_recovery(tmp / "state", project, "doc", c.written_ms));
    const auto file = recovery_path(tmp / "state", project);
    if (c.replace_with) write_file(file, c.replace_with);
    auto found = find_recovery(tmp / "state", project);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->has_value(), c.offered);
    // Being offered and staying on disk go together: a find leaves a good file in place and
    // removes a refused one.
    EXPECT_EQ(std::filesystem::exists(file), c.offered);
    if (c.project_mtime_s) {
      EXPECT_EQ(read_file(project), "saved");
    }
  }
}

TEST(Recovery, FailuresAreReportedAndKeepWhatIsThere) {
  TempDir tmp;
  // A plain file where the state folder belongs stops make_dirs before any staging file is made.
  write_file(tmp / "state", "a file where the folder should be");
  auto written = write_recovery(tmp / "state", std::nullopt, "doc", now_ms());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Cannot write recovery file: Not a directory");

  // A recovery file that cannot be read now is left for a later look.
  const auto file = recovery_path(tmp / "ok", std::nullopt);
  // A folder in the file's place makes the read fail for every user, root included, which
  // permission bits would not do. The error is not "missing", so find_recovery returns before it
  // reaches the unlink.
  std::filesystem::create_directories(file);
  auto found = find_recovery(tmp / "ok", std::nullopt);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "Cannot read recovery file: Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(file));
}

}  // namespace
}  // namespace qb
