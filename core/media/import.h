#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "document/project.h"

namespace qb {

struct ImportTarget {
  std::string layout_id;
  std::string slot_id;
};

// Sends one ImportProgress; fails with the channel's message.
using ImportProgressSink =
    std::function<Result<void>(std::uint64_t completed, std::uint64_t total, std::string_view name)>;

// Imports photos into the project and writes the project file last. On
// failure every file this call published is deleted.
Result<Project> import_with_progress(std::string_view project_path, Project project,
                                     const std::vector<std::string>& sources,
                                     const std::optional<ImportTarget>& target,
                                     const ImportProgressSink& progress);

}  // namespace qb
