#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "document/project.h"
#include "export/canvas.h"

namespace qb {

enum class ExportFormat { png, jpeg, pdf, tiff };

// Everything an export has settled before it draws.
struct ExportPlan {
  const Layout* layout = nullptr;
  std::filesystem::path folder;  // canonical output folder
  std::filesystem::path file;    // folder joined with the output's file name
  ExportFormat format = ExportFormat::png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Rgb border;
};

// Runs every check of an export request in order and answers the first
// failure's message. Reads the file system but writes nothing.
Result<ExportPlan> prepare_export(std::string_view project_path, const Project& project,
                                  std::string_view layout_id, std::string_view output, std::uint16_t dpi);

// The format an output file name asks for, by its extension in any case.
Result<ExportFormat> format_of(const std::filesystem::path& file_name);

// "#rrggbb" as three bytes; the caller has validated the text.
Rgb parse_border_color(std::string_view text);

}  // namespace qb
