#pragma once

#include <string_view>

#include "common/result.h"
#include "document/project.h"

namespace qb {

// Checks every rule a document must satisfy before the core acts on it.
// Answers the first broken rule's message.
Result<void> validate(const Project& project);

// Whether a managed media path has the form "Media/" + one plain file name.
bool valid_media_path(std::string_view path);

}  // namespace qb
