#pragma once

// Sample projects for the dispatcher and CLI tests; scratch folders and
// whole-file reads come from the storage tests' helpers.

#include "document/project.h"
#include "storage/test_support.h"

namespace qb::testing {

// A valid project: one layout with one empty slot, no photos.
inline Project one_layout_project() {
  Project p;
  Layout l{"L1", "Puzzle", 500, 50.0, 40.0, 2.0, "#336699", {}};
  l.slots.push_back({"s1", std::nullopt, 0.0, 0.0, 1.0, 1.0, 0.0, 1.0, 0.0, 0.0, false});
  p.layouts.push_back(l);
  return p;
}

}  // namespace qb::testing
