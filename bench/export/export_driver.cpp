// Exports the first layout of a project file through the core library, the
// way the export command does, for timing when the command-line tool is not
// built. Usage: export_driver PROJECT_FILE OUTPUT DPI
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "document/project_json.h"
#include "export/export.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: export_driver PROJECT_FILE OUTPUT DPI\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  auto project = qb::decode_project_file(bytes);
  if (!project || project->layouts.empty()) {
    std::fprintf(stderr, "%s\n", project ? "no layout" : project.error().c_str());
    return 1;
  }
  std::size_t messages = 0;
  auto r = qb::export_with_progress(argv[1], *project, project->layouts.front().id, argv[2],
                                    static_cast<std::uint16_t>(std::atoi(argv[3])),
                                    [&](const qb::ExportProgress&) -> qb::Result<void> {
                                      ++messages;
                                      return {};
                                    });
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  std::printf("{\"ok\":null,\"progressMessages\":%zu}\n", messages);
  return 0;
}
