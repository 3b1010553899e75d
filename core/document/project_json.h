#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "document/project.h"

namespace qb {

// Decodes the file form from the bytes of a project file. A failure names the
// first problem, followed by " at line L column C".
Result<Project> decode_project_file(std::string_view bytes);

// Decodes the wire form from an already parsed command argument. A repeated
// key has already collapsed into its last value, so only presence, type and
// range are checked here. The message carries no position.
Result<Project> decode_project_value(const nlohmann::json& value);

// The indented file form: two-space indentation, no trailing line break.
std::string encode_project_file(const Project& project);

// The compact wire form: no whitespace between tokens.
std::string encode_project_wire(const Project& project);

}  // namespace qb
