/*
 * Works out how many photo pixels fall on an inch of print in a slot, grades the figure, and lists
 * the graded slots of a layout. The list is built by looking up each slot's photo, skipping slots
 * without a usable figure, and sorting what remains.
 */
#include "export/print_resolution.h"

#include <algorithm>
#include <cmath>

namespace qb {

std::optional<double> slot_print_dpi(const Layout& layout, const Slot& slot, const Asset& photo) {
  const double b = layout.border_mm / 10;
  const double W = layout.width_cm, H = layout.height_cm;
  // An inner edge gives up half the border and a page edge the whole: with b = 1 and x = 0 the
  // first term is 0.5, and the maximum makes it 1.
  const double left = std::max(slot.x * W + b / 2, b);
  const double right = std::min((slot.x + slot.w) * W - b / 2, W - b);
  const double top = std::max(slot.y * H + b / 2, b);
  const double bottom = std::min((slot.y + slot.h) * H - b / 2, H - b);
  // Written as a negation so that a NaN edge also yields no figure.
  if (!(right > left && bottom > top) || photo.width == 0 || photo.height == 0) return std::nullopt;
  // The placement of the shared geometry, in centimetres instead of pixels:
  // its scale is centimetres of print per photo pixel.
  const double angle = slot.rotation * 0.017453292519943295;
  const double c = std::abs(std::cos(angle)), s = std::abs(std::sin(angle));
  const double iw = right - left, ih = bottom - top;
  // Size of the upright box around the picture area as seen from the turned photo, which must
  // cover it.
  const double fw = iw * c + ih * s, fh = iw * s + ih * c;
  const double scale = std::max(fw / photo.width, fh / photo.height) * std::max(1.0, slot.zoom);
  return 2.54 / scale;
}

PrintQuality print_quality(double dpi) {
  // Rounded before grading so the level agrees with the number shown: 99.6 becomes 100 and is low,
  // not poor.
  const long shown = std::lround(dpi);
  if (shown < kPrintDpiPoor) return PrintQuality::poor;
  if (shown < kPrintDpiLow) return PrintQuality::low;
  return PrintQuality::good;
}

std::vector<SlotPrintResolution> layout_print_resolutions(const Layout& layout, const Project& project) {
  std::vector<SlotPrintResolution> out;
  for (std::size_t i = 0; i < layout.slots.size(); ++i) {
    const Slot& slot = layout.slots[i];
    if (!slot.asset_id) continue;
    const auto photo = std::find_if(project.assets.begin(), project.assets.end(),
                                    [&](const Asset& a) { return a.id == *slot.asset_id; });
    if (photo == project.assets.end()) continue;
    const auto dpi = slot_print_dpi(layout, slot, *photo);
    // The entries point into the layout and the project, so both must outlive the list and keep
    // their vectors unchanged.
    if (dpi) out.push_back({i, &slot, &*photo, *dpi, print_quality(*dpi)});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.dpi < b.dpi; });
  return out;
}

}  // namespace qb
