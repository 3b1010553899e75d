// Print checks for people at a terminal: resolution per slot and the puzzle check.

#include <cstdio>
#include <cmath>
#include <string>

#include "app/cli_human.h"
#include "document/json_text.h"
#include "export/print_resolution.h"

namespace qb {

std::string print_resolution_lines(const Layout& layout, const Project& project) {
  std::string out;
  for (const SlotPrintResolution& row : layout_print_resolutions(layout, project)) {
    out += "    " + std::to_string(std::lround(row.dpi)) + " DPI  slot " + std::to_string(row.index + 1) + "  " +
           json_string(row.photo->name);
    if (row.quality == PrintQuality::poor) out += "  below 100 DPI: will print visibly soft";
    if (row.quality == PrintQuality::low) out += "  below 150 DPI: may print soft";
    out += "\n";
  }
  return out;
}

}  // namespace qb
