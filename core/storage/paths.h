#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace qb {

// Folders of a project, always derived from the absolute project file path.
Result<std::filesystem::path> project_dir(std::string_view project_path);

// The Media folder, created (one level, 0777 before the mask) when missing.
Result<std::filesystem::path> media_dir(std::string_view project_path);

// The preview folder inside Media. With create false, std::nullopt when it
// does not exist; with create true it is never std::nullopt.
Result<std::optional<std::filesystem::path>> preview_dir(std::string_view project_path, bool create);

// The absolute path of an existing regular media file named by a managed media path.
Result<std::filesystem::path> managed_path(std::string_view project_path, std::string_view relative);

}  // namespace qb
