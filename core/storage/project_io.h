#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "document/project.h"

namespace qb {

// Reads, decodes and validates a project file.
Result<Project> read(std::string_view project_path);

// Validates and writes the file form through a staging file renamed over the
// project file. On failure the old project file is intact and no staging file is left.
Result<void> write(std::string_view project_path, const Project& project);

// Writes the project under a new path, copying its photos and previews into
// the new folder first; the new project file is written last.
Result<void> save_as(std::string_view old_path, std::string_view new_path, const Project& project);

// Copies `source` to `destination` verified by digest, never replacing a file.
// Answers whether a file was created.
Result<bool> copy_new(const std::filesystem::path& source, const std::filesystem::path& destination,
                      std::string_view expected_digest);

// Deletes each created file; answers `message`, or "{message}; cleanup failed: {failures}".
std::string rollback(const std::vector<std::filesystem::path>& created, std::string message);

}  // namespace qb
