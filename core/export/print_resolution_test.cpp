/*
 * Checks the print resolution figures against a shared JSON table and the layout listing against a
 * small hand-built project. The table covers single slots, including ones with no figure, while
 * the second test covers which slots are listed and in what order.
 */
#include "export/print_resolution.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace qb {
namespace {

using nlohmann::json;

// The worked cases are shared with the editor's tests, so the two
// implementations cannot drift apart unnoticed.
json shared_cases() {
  std::ifstream in(std::string(QB_SOURCE_DIR) + "/testdata/print-resolution-cases.json");
  return json::parse(in)["cases"];
}

const char* quality_name(PrintQuality q) {
  switch (q) {
    case PrintQuality::good: return "good";
    case PrintQuality::low: return "low";
    case PrintQuality::poor: return "poor";
  }
  return "";
}

TEST(PrintResolution, MatchesTheWorkedCases) {
  const json cases = shared_cases();
  // Guards against a nearly empty table, with which the loop would pass while checking little.
  ASSERT_GT(cases.size(), 10u);
  for (const json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    Layout layout;
    layout.width_cm = c["layout"]["widthCm"];
    layout.height_cm = c["layout"]["heightCm"];
    layout.border_mm = c["layout"]["borderMm"];
    Slot slot;
    const json& s = c["slot"];
    slot.x = s["x"], slot.y = s["y"], slot.w = s["w"], slot.h = s["h"];
    slot.rotation = s["rotation"], slot.zoom = s["zoom"], slot.pan_x = s["panX"], slot.pan_y = s["panY"];
    Asset photo;
    photo.width = c["photo"]["width"];
    photo.height = c["photo"]["height"];
    const auto dpi = slot_print_dpi(layout, slot, photo);
    // A null figure in the table marks a slot for which no resolution may be reported.
    if (c["dpi"].is_null()) {
      EXPECT_FALSE(dpi.has_value());
      continue;
    }
    ASSERT_TRUE(dpi.has_value());
    EXPECT_NEAR(*dpi, c["dpi"].get<double>(), 5e-4);
    EXPECT_EQ(quality_name(print_quality(*dpi)), c["quality"].get<std::string>());
  }
}

TEST(PrintResolution, LayoutListsPhotoSlotsWorstFirstKeepingSlotOrderOnTies) {
  Project project;
  project.assets.push_back(Asset{"p", "p.jpg", "Media/p.jpg", 1000, 2000});
  Layout layout;
  layout.width_cm = 40, layout.height_cm = 20, layout.border_mm = 0;
  const auto add = [&](const char* id, std::optional<std::string> asset, double x, double zoom) {
    Slot s;
    s.id = id, s.asset_id = std::move(asset), s.x = x, s.w = 0.25, s.h = 1, s.zoom = zoom;
    layout.slots.push_back(s);
  };
  // Slot a is 0.25 * 40 = 10 cm wide and 20 cm high, so 1000 by 2000 pixels give 100 per
  // centimetre, or 254 dpi. Zoom 3 divides that to about 84.7, which is poor. Slot b has no photo
  // and d names one the project lacks, so neither is listed.
  add("a", "p", 0, 1);
  add("b", std::nullopt, 0.25, 1);
  add("c", "p", 0.5, 3);
  add("d", "gone", 0.75, 1);
  add("e", "p", 0.75, 3);
  const auto rows = layout_print_resolutions(layout, project);
  ASSERT_EQ(rows.size(), 3u);
  // Slots c and e have equal figures, so c comes first as it does in the layout.
  EXPECT_EQ(rows[0].slot->id, "c");
  EXPECT_EQ(rows[1].slot->id, "e");
  EXPECT_EQ(rows[2].slot->id, "a");
  EXPECT_NEAR(rows[2].dpi, 254, 1e-9);
  EXPECT_EQ(rows[0].quality, PrintQuality::poor);
}

}  // namespace
}  // namespace qb
