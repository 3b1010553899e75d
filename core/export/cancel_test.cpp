// An export whose call is cancelled stops where it is, drawing or encoding,
// and leaves the output folder as it found it.

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "common/cancel.h"
#include "export/export.h"
#include "export/test_support.h"
#include "storage/fs.h"

namespace qb {
namespace {

using testing::ProjectFolder;
using testing::solid_rgb;
using Phase = ExportProgress::Phase;

// The token the file-system hook below cancels; the seam takes plain functions.
CancelToken* hooked = nullptr;

ssize_t cancel_then_write(int fd, const void* buf, std::size_t size) {
  hooked->cancel();
  return fs::system_ops().write(fd, buf, size);
}

struct Stopped {
  Result<void> result;
  std::vector<ExportProgress> progress;
  std::size_t at_cancel = 0;  // messages received when the cancel came
};

// 600 × 600 pixels at 100 DPI: several bands of rows, deflate blocks and JPEG strips.
void two_photo_layout(ProjectFolder& f) {
  f.layout().width_cm = 15.24;
  f.layout().height_cm = 15.24;
  std::vector<std::uint8_t> ramp;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 300; ++x) ramp.insert(ramp.end(), {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y)});
  f.add_png("p", 300, 300, PNG_COLOR_TYPE_RGB, ramp);
  f.add_png("q", 10, 10, PNG_COLOR_TYPE_RGB, solid_rgb(10, 10, 4, 5, 6));
  f.add_slot("p", 0, 0, 1, 0.75);
  f.add_slot("q", 0, 0.75, 1, 0.25);
}

// While drawing: cancelled from the first progress inside the first slot,
// which the pool's threads hear between bands of rows.
Stopped cancel_while_drawing(ProjectFolder& f, const std::string& name, unsigned threads) {
  CancelToken token;
  const CancelScope scope(&token);
  Stopped run;
  run.result = export_with_progress(
      f.project_file().string(), f.project(), "L1", (f.dir() / name).string(), 100,
      [&](const ExportProgress& p) -> Result<void> {
        run.progress.push_back(p);
        if (!token.cancelled() && p.phase == Phase::rendering && p.completed > 0) {
          token.cancel();
          run.at_cancel = run.progress.size();
        }
        return {};
      },
      ExportOptions{threads});
  return run;
}

// While encoding: cancelled as the first bytes reach the staging file.
Stopped cancel_while_encoding(ProjectFolder& f, const std::string& name, unsigned threads) {
  CancelToken token;
  const CancelScope scope(&token);
  hooked = &token;
  testing::FaultScope faults;
  faults.ops().write = cancel_then_write;
  Stopped run;
  run.result = export_with_progress(
      f.project_file().string(), f.project(), "L1", (f.dir() / name).string(), 100,
      [&](const ExportProgress& p) -> Result<void> {
        run.progress.push_back(p);
        return {};
      },
      ExportOptions{threads});
  return run;
}

TEST(CancelExport, NothingIsLeftWhereverItStops) {
  ProjectFolder f;
  two_photo_layout(f);
  const std::set<std::string> before = testing::names_in(f.dir());
  for (const char* name : {"out.png", "out.jpg", "out.tif", "out.pdf"}) {
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(name) + ", threads " + std::to_string(threads));

      const Stopped drawing = cancel_while_drawing(f, name, threads);
      ASSERT_FALSE(drawing.result);
      EXPECT_EQ(drawing.result.error(), cancelled_text());
      // The slot stopped at the cancel: nothing more was drawn or announced.
      EXPECT_EQ(drawing.progress.size(), drawing.at_cancel);
      EXPECT_EQ(testing::names_in(f.dir()), before);

      const Stopped encoding = cancel_while_encoding(f, name, threads);
      ASSERT_FALSE(encoding.result);
      EXPECT_TRUE(encoding.result.error().ends_with(cancelled_text())) << encoding.result.error();
      EXPECT_EQ(encoding.progress.back().phase, Phase::encoding);
      EXPECT_EQ(testing::names_in(f.dir()), before);
    }
  }
  // The process's own work goes on: the same export without a cancel is written.
  ASSERT_TRUE(f.export_to("out.png", 100));
  EXPECT_EQ(testing::read_png(f.dir() / "out.png").width, 600u);
}

// A replaced output changes only by the final rename, cancelled or not.
TEST(CancelExport, AnExistingOutputStaysAsItWas) {
  ProjectFolder f;
  two_photo_layout(f);
  testing::write_file(f.dir() / "out.png", "previous");
  EXPECT_FALSE(cancel_while_drawing(f, "out.png", 4).result);
  EXPECT_FALSE(cancel_while_encoding(f, "out.png", 4).result);
  EXPECT_EQ(testing::read_file(f.dir() / "out.png"), "previous");
  EXPECT_FALSE(testing::has_staging_file(f.dir()));
}

}  // namespace
}  // namespace qb
