#include "storage/project_io.h"

namespace qb {

Result<Project> read(std::string_view) { return fail("open_project is not available yet"); }
Result<void> write(std::string_view, const Project&) { return fail("save_project is not available yet"); }
Result<void> save_as(std::string_view, std::string_view, const Project&) {
  return fail("save_project_as is not available yet");
}
Result<bool> copy_new(const std::filesystem::path&, const std::filesystem::path&, std::string_view) {
  return fail("copy_new is not available yet");
}
std::string rollback(const std::vector<std::filesystem::path>&, std::string message) { return message; }

}  // namespace qb
