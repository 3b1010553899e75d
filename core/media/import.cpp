#include "media/import.h"

namespace qb {

Result<Project> import_with_progress(std::string_view, Project, const std::vector<std::string>&,
                                     const std::optional<ImportTarget>&, const ImportProgressSink&) {
  return fail("import_images is not available yet");
}

}  // namespace qb
