#pragma once

// Unsaved changes kept outside the project file, so that a program killed
// between two saves loses at most the last few seconds of work. One recovery
// file per project path (and one for the project not saved yet) lives in a
// private folder of the user's state folder; it never touches the project.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qb {

struct Recovery {
  // The document text exactly as it was handed in.
  std::string document;
  // When it was written, in milliseconds since 1970.
  std::int64_t written_ms = 0;
};

// A recovery file is a document with its small wrapper; reading stops past
// this, so a stray large file there cannot fill the memory.
inline constexpr std::size_t kMaxRecoveryBytes = std::size_t{256} << 20;

// The recovery file for `project` (an absolute project file path, or none for
// a project not saved yet) under `state_dir`.
std::filesystem::path recovery_path(const std::filesystem::path& state_dir, const std::optional<std::string>& project);

// Replaces the project's recovery file atomically: the old one stays whole
// until the new one is complete.
Result<void> write_recovery(const std::filesystem::path& state_dir, const std::optional<std::string>& project,
                            std::string_view document, std::int64_t written_ms);

// The project's recovery file when there is one written after the project
// file's last change. One that is older than the project file, not in the
// form written here, or written for another path is of no use and is removed.
Result<std::optional<Recovery>> find_recovery(const std::filesystem::path& state_dir,
                                              const std::optional<std::string>& project);

// Removes the project's recovery file; no file is no failure.
Result<void> discard_recovery(const std::filesystem::path& state_dir, const std::optional<std::string>& project);

}  // namespace qb
