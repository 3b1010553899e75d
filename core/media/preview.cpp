#include "media/preview.h"

namespace qb {

Result<std::string> thumbnail(std::string_view, std::string_view, std::uint32_t, std::uint32_t, bool) {
  return fail("image_preview is not available yet");
}

}  // namespace qb
