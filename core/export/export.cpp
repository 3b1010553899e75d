#include "export/export.h"

namespace qb {

Result<std::pair<std::uint32_t, std::uint32_t>> dimensions(const Layout&, std::uint16_t) {
  return fail("export_layout is not available yet");
}

Result<void> export_with_progress(std::string_view, const Project&, std::string_view, std::string_view,
                                  std::uint16_t, const ExportProgressSink&) {
  return fail("export_layout is not available yet");
}

}  // namespace qb
