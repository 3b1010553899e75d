/*
 * Runs the document validator and the media path check against tables of inputs and expected
 * answers. A row of the project table takes a fresh valid sample, changes it with one small
 * function and names the message that must come back, or null when the project must still pass.
 * Rows share no project, so one can be added or moved without disturbing the rest. The last rows
 * break several rules at once, to pin which of them is reported.
 */
#include "document/validate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace qb {
namespace {

// These are compared as whole strings, so rewording a message in the validator fails the tests. A
// message covers a group of rules: a row proves that the group refused, not which rule in it did.
constexpr char kAsset[] = "Invalid or duplicate project asset";
constexpr char kLayout[] = "Invalid layout settings";
constexpr char kSlot[] = "Invalid slot geometry or image reference";
constexpr char kVersion[] = "Unsupported project version";
// NaN compares false with every number, so a range check written as `v < lo || v > hi` would let
// it pass; the NaN rows catch that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Covers the top left quarter of a layout. Zoom, pan and rotation keep Slot's defaults, which must
// therefore be valid themselves.
Slot slot(std::string id) {
  Slot s;
  s.id = std::move(id);
  s.x = 0;
  s.y = 0;
  s.w = 0.5;
  s.h = 0.5;
  return s;
}

// Two assets and two layouts, each with slots, all valid.
Project sample() {
  Project p;
  p.assets = {{"a1", "one.jpg", "Media/a1.jpg", 10, 20}, {"a2", "two.jpg", "Media/a2.png", 30, 40}};
  Layout l;
  l.id = "L1";
  l.name = "Puzzle";
  l.pieces = 500;
  l.width_cm = 50;
  l.height_cm = 40;
  l.border_mm = 3;
  l.border_color = "#ffffff";
  l.slots = {slot("s1"), slot("s2")};
  l.slots[0].asset_id = "a1";
  // Puts the right edge of s2 exactly on the limit, 0.5 + 0.5 = 1, so the far edge rows need only
  // widen it: 1.0000005 must pass and 1.000002 must not.
  l.slots[1].x = 0.5;
  p.layouts = {l, l};
  p.layouts[1].id = "L2";  // same slot ids as L1: allowed across layouts
  return p;
}

struct Case {
  const char* what;
  std::function<void(Project&)> change;
  const char* expected;  // nullptr: valid
};

TEST(Validate, RulesAndBounds) {
  // Limits are tested from both sides, such as width 200 against 200.5 and 40000 pieces against
  // 40001, so an exclusive comparison in place of an inclusive one shows up.
  const Case cases[] = {
      {"sample", [](Project&) {}, nullptr},
      {"empty project", [](Project& p) { p = Project{}; }, nullptr},
      {"layout without slots", [](Project& p) { p.layouts[0].slots.clear(); }, nullptr},
      {"version 0", [](Project& p) { p.version = 0; }, kVersion},
      {"version 2", [](Project& p) { p.version = 2; }, kVersion},
      {"empty asset id", [](Project& p) { p.assets[1].id = ""; }, kAsset},
      {"duplicate asset id", [](Project& p) { p.assets[1].id = "a1"; }, kAsset},
      {"bad asset path", [](Project& p) { p.assets[0].path = "media/a1.jpg"; }, kAsset},
      {"width 0", [](Project& p) { p.assets[0].width = 0; }, kAsset},
      {"height 0", [](Project& p) { p.assets[1].height = 0; }, kAsset},
      {"asset name unchecked", [](Project& p) { p.assets[0].name = ""; }, nullptr},
      {"empty layout id", [](Project& p) { p.layouts[0].id = ""; }, kLayout},
      {"duplicate layout id", [](Project& p) { p.layouts[1].id = "L1"; }, kLayout},
      {"width 200", [](Project& p) { p.layouts[0].width_cm = 200; }, nullptr},
      {"width 200.5", [](Project& p) { p.layouts[0].width_cm = 200.5; }, kLayout},
      {"width 1", [](Project& p) { p.layouts[0].width_cm = 1; }, nullptr},
      {"width 0.99", [](Project& p) { p.layouts[0].width_cm = 0.99; }, kLayout},
      {"width NaN", [](Project& p) { p.layouts[0].width_cm = kNaN; }, kLayout},
      {"height infinite", [](Project& p) { p.layouts[0].height_cm = kInf; }, kLayout},
      {"height 201", [](Project& p) { p.layouts[1].height_cm = 201; }, kLayout},
      {"border 0", [](Project& p) { p.layouts[0].border_mm = 0; }, nullptr},
      {"border 100", [](Project& p) { p.layouts[0].border_mm = 100; }, nullptr},
      {"border negative", [](Project& p) { p.layouts[0].border_mm = -0.1; }, kLayout},
      {"border 100.1", [](Project& p) { p.layouts[0].border_mm = 100.1; }, kLayout},
      {"border NaN", [](Project& p) { p.layouts[0].border_mm = kNaN; }, kLayout},
      {"colour upper", [](Project& p) { p.layouts[0].border_color = "#ABCDEF"; }, nullptr},
      {"colour lower", [](Project& p) { p.layouts[0].border_color = "#abcdef"; }, nullptr},
      {"colour short", [](Project& p) { p.layouts[0].border_color = "#abcde"; }, kLayout},
      {"colour without #", [](Project& p) { p.layouts[0].border_color = "abcdef0"; }, kLayout},
      {"colour not hex", [](Project& p) { p.layouts[0].border_color = "#abcdeg"; }, kLayout},
      {"colour too long", [](Project& p) { p.layouts[0].border_color = "#abcdef0"; }, kLayout},
      {"pieces 0 and empty name", [](Project& p) { p.layouts[0].pieces = 0; p.layouts[0].name = ""; }, nullptr},
      {"pieces 40000", [](Project& p) { p.layouts[0].pieces = 40000; }, nullptr},
      {"pieces 40001", [](Project& p) { p.layouts[1].pieces = 40001; }, kLayout},
      {"pieces 4294967295", [](Project& p) { p.layouts[0].pieces = 4294967295u; }, kLayout},
      {"empty slot id", [](Project& p) { p.layouts[0].slots[1].id = ""; }, kSlot},
      {"duplicate slot id", [](Project& p) { p.layouts[0].slots[1].id = "s1"; }, kSlot},
      {"unknown asset", [](Project& p) { p.layouts[1].slots[0].asset_id = "zz"; }, kSlot},
      {"reference without assets",
       [](Project& p) {
         // The slots stay, so s1 still names a1, which no asset defines any more. Dropping L2,
         // which holds the same reference, leaves L1 alone to cause the refusal.
         p.assets.clear();
         p.layouts.resize(1);
       },
       kSlot},
      {"empty slot", [](Project& p) { p.layouts[0].slots[0].asset_id.reset(); }, nullptr},
      {"far edge within tolerance", [](Project& p) { p.layouts[0].slots[1].w = 0.5000005; }, nullptr},
      {"far edge beyond tolerance", [](Project& p) { p.layouts[0].slots[1].w = 0.500002; }, kSlot},
      {"bottom edge beyond tolerance", [](Project& p) { p.layouts[0].slots[1].y = 0.5; p.layouts[0].slots[1].h = 0.500002; }, kSlot},
      {"x 1", [](Project& p) { p.layouts[0].slots[1].x = 1; p.layouts[0].slots[1].w = 0.000001; }, nullptr},
      {"x negative", [](Project& p) { p.layouts[0].slots[0].x = -1e-12; }, kSlot},
      {"y above 1", [](Project& p) { p.layouts[0].slots[0].y = 1.0000001; }, kSlot},
      {"w 0", [](Project& p) { p.layouts[0].slots[0].w = 0; }, kSlot},
      {"h negative", [](Project& p) { p.layouts[0].slots[0].h = -0.1; }, kSlot},
      {"zoom 0.5", [](Project& p) { p.layouts[0].slots[0].zoom = 0.5; }, kSlot},
      {"zoom 20", [](Project& p) { p.layouts[0].slots[0].zoom = 20; }, nullptr},
      {"zoom 20.1", [](Project& p) { p.layouts[0].slots[0].zoom = 20.1; }, kSlot},
      {"pan -1", [](Project& p) { p.layouts[0].slots[0].pan_x = -1; p.layouts[0].slots[0].pan_y = 1; }, nullptr},
      {"pan -1.01", [](Project& p) { p.layouts[0].slots[0].pan_x = -1.01; }, kSlot},
      {"pan y 1.01", [](Project& p) { p.layouts[0].slots[0].pan_y = 1.01; }, kSlot},
      {"rotation 720", [](Project& p) { p.layouts[0].slots[0].rotation = 720; }, nullptr},
      {"rotation NaN", [](Project& p) { p.layouts[0].slots[0].rotation = kNaN; }, kSlot},
      {"w infinite", [](Project& p) { p.layouts[0].slots[0].w = kInf; }, kSlot},
      {"x NaN", [](Project& p) { p.layouts[0].slots[0].x = kNaN; }, kSlot},
      // The first broken rule decides, whatever else is broken.
      {"version before everything",
       [](Project& p) {
         p.version = 2;
         p.assets[0].id = "";
         p.layouts[0].id = "";
       },
       kVersion},
      {"asset 2 before layout 1",
       [](Project& p) {
         // The broken asset is the last one and the broken layout the first, so the answer shows
         // that the whole asset list is checked before any layout.
         p.assets[1].width = 0;
         p.layouts[0].width_cm = 0;
       },
       kAsset},
      {"slot of layout 1 before settings of layout 2",
       [](Project& p) {
         // A layout is finished, slots included, before the next one is looked at. Checking the
         // settings of all layouts first would answer kLayout here.
         p.layouts[0].slots[1].zoom = 0;
         p.layouts[1].border_color = "";
       },
       kSlot},
  };
  for (const Case& c : cases) {
    // Built anew for every row, because the change edits it in place and would otherwise carry
    // over into later rows.
    Project p = sample();
    c.change(p);
    auto result = validate(p);
    if (c.expected == nullptr) {
      EXPECT_TRUE(result.has_value()) << c.what << ": " << (result ? "" : result.error());
    } else {
      // Leaves the test at once, since the next line may read the error only of a failed result;
      // the remaining rows then do not run.
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error(), c.expected) << c.what;
    }
  }
}

TEST(Validate, MediaPathForms) {
  // Repeated separators, a "." in the middle and a trailing separator are accepted, as they still
  // leave one plain name below Media.
  for (const char* good : {"Media/a.jpg", "Media//a.jpg", "Media/./a.jpg", "Media/a.jpg/", "Media/.hidden",
                           "Media/a b.jpg", "Media/é.jpg"}) {
    EXPECT_TRUE(valid_media_path(good)) << good;
  }
  // Refused are another case of the folder name, a missing file name, a deeper folder, ".." and
  // any backslash. A leading "./" is refused too, although a "." after Media is not.
  for (const char* bad : {"", "media/a.jpg", "MEDIA/a.jpg", "Media", "Media/", "Media/sub/a.jpg",
                          "./Media/a.jpg", "/Media/a.jpg", "Media/../a.jpg", "Media/..", "Media/.",
                          "Media\\a.jpg", "Media/a\\b.jpg", "Media/.quiltbox-previews/x.png", "a.jpg",
                          "/etc/passwd", "../Media/a.jpg"}) {
    EXPECT_FALSE(valid_media_path(bad)) << bad;
  }
}

}  // namespace
}  // namespace qb
