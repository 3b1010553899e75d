#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "document/project.h"

namespace qb {

// Puts a photo the user found again back into the project's Media folder,
// under the media file name of the asset `asset_id`, when its bytes are the
// ones the asset was imported from (its digest is the asset's id). Answers
// whether a file was copied: false when the media file is there already with
// that content, for instance because it came back meanwhile.
//
// The source is followed through symbolic links, as an import follows it,
// and only a regular file is read. The project document and its file are not
// changed; the Media folder is created when it is missing. On failure
// nothing new is left in the Media folder: no copy and no staging file.
Result<bool> locate_media(std::string_view project_path, const Project& project, std::string_view asset_id,
                          const std::string& source);

}  // namespace qb
