#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "storage/paths.h"
#include "document/project.h"
#include "storage/staging.h"

namespace qb {

// Reads, decodes and validates a project file. Only a regular file is read.
// A project that opens has its abandoned staging files removed.
Result<Project> read(std::string_view project_path);

// Removes the abandoned staging files (remove_stale_staging) of the project's
// folder, its Media folder and its preview folder. Never fails.
void remove_stale_staging_files(std::string_view project_path);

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
// The same from an open media file, read again from its start.
Result<bool> copy_new(const MediaFile& source, const std::filesystem::path& destination,
                      std::string_view expected_digest);

// copy_new in its three steps, for callers that copy ahead of deciding where
// (and whether) the copy goes. Run in this order they answer exactly what
// copy_new answers; the copy may also be made before the destination is
// inspected, as long as its failure is only reported for a missing one.
enum class MediaDestination { missing, same };

// Whether the destination is free or already holds the expected photo; a
// conflicting or odd entry fails with copy_new's messages. Writes nothing.
Result<MediaDestination> inspect_destination(const std::filesystem::path& destination,
                                             std::string_view expected_digest);

// A copy of `source` in a staging file inside `folder`, flushed and verified
// against the digest. On failure no staging file remains; a copy that is
// never published is deleted with its StagingFile.
Result<StagingFile> stage_copy(const std::filesystem::path& source, const std::filesystem::path& folder,
                               std::string_view expected_digest);

// The same from an open media file, read again from its start.
Result<StagingFile> stage_copy(const MediaFile& source, const std::filesystem::path& folder,
                               std::string_view expected_digest);

// Moves a staged copy to `destination` only if nothing is there; on failure
// the staging file is gone.
Result<void> publish_copy(StagingFile staged, const std::filesystem::path& destination);

// Whether the project file holds exactly the file form of `project`: a write
// that failed only in syncing its folder has published the document, and the
// files it names must then stay.
bool holds_document(std::string_view project_path, const Project& project);

// Deletes each created file; answers `message`, or "{message}; cleanup failed: {failures}".
std::string rollback(const std::vector<std::filesystem::path>& created, std::string message);

}  // namespace qb
