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

struct ImportOptions {
  // Threads that hash, measure and copy ahead; 0 is one per hardware thread
  // and 1 keeps all work on the calling thread. Nothing the caller can see
  // depends on it: the project, the progress and the failure are the same.
  unsigned threads = 0;
  // When set, a source that cannot be read as a photo (it cannot be
  // inspected, read or decoded) is left out and reported here with its index
  // among the sources and its message, and the import goes on. Failures of
  // the project's side (copies, the project file) still end the call.
  std::function<Result<void>(std::size_t index, std::string_view message)> skipped;
};

// Imports photos into the project and writes the project file last. On
// failure every file this call published is deleted, and so is every copy
// made ahead for a later source.
//
// Sources are hashed, decoded and copied into staging files ahead of their
// turn, at most a window of them beyond the oldest one not yet taken in.
// Each is then taken in on the calling thread in the order given: the known-
// photo check, the publishing of its copy, its asset, its progress message.
// So the first failure reported is always that of the earliest failing
// source, and nothing is published for any source after it.
//
// Memory: a baseline JPEG of one scan is decoded through one row, so holds a
// few MiB at most; any other photo is decoded whole within the decoder's
// 512 MiB bound and its pixels dropped unturned, and at most kWholeDecodes
// such decodes run at once (fewer where that would pass a quarter of the
// machine's memory). The import's decoding therefore stays under 4 GiB plus a
// few MiB per thread, whatever the number of sources.
Result<Project> import_with_progress(std::string_view project_path, Project project,
                                     const std::vector<std::string>& sources,
                                     const std::optional<ImportTarget>& target,
                                     const ImportProgressSink& progress);

Result<Project> import_with_progress(std::string_view project_path, Project project,
                                     const std::vector<std::string>& sources,
                                     const std::optional<ImportTarget>& target,
                                     const ImportProgressSink& progress, const ImportOptions& options);

// Whole decodes one import runs at once, on a machine with at least 16 GiB;
// one per 2 GiB below that, and at least one.
inline constexpr unsigned kWholeDecodes = 8;

}  // namespace qb
