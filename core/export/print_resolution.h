#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "document/project.h"

namespace qb {

// Below these a print shows soft detail to a close look, and at arm's length.
constexpr long kPrintDpiLow = 150;
constexpr long kPrintDpiPoor = 100;

enum class PrintQuality { good, low, poor };

// Photo pixels behind one inch of print in a slot at the layout's physical
// size, or nothing when the slot has no picture area. The picture area is
// taken in centimetres with no pixel rounding; the cover fit scales both axes
// alike, so its binding axis is already the worse one. The editor computes
// the same figure for the same cases.
std::optional<double> slot_print_dpi(const Layout& layout, const Slot& slot, const Asset& photo);

// The warning level of a figure as it is shown, a whole number of DPI.
PrintQuality print_quality(double dpi);

struct SlotPrintResolution {
  std::size_t index = 0;  // in the layout's slot list
  const Slot* slot = nullptr;
  const Asset* photo = nullptr;
  double dpi = 0;
  PrintQuality quality = PrintQuality::good;
};

// Every slot whose photo is in the project and which has a picture area,
// worst first; equal figures keep slot order.
std::vector<SlotPrintResolution> layout_print_resolutions(const Layout& layout, const Project& project);

}  // namespace qb
