/*
 * Decides whether an export request can go ahead and settles the folder, file, format, size and
 * border colour it will use. The checks run in a fixed order: document, layout, output path,
 * project file, format and last the pixel size. The first failure ends the run, so the order
 * decides which message a request with several faults gets. The helpers turn text and centimetres
 * into the plan's values and keep no state.
 */
#include "export/checks.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

#include "document/validate.h"
#include "export/export.h"
#include "storage/fs.h"

namespace qb {

namespace stdfs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxSide = 65535;
constexpr std::uint64_t kMaxPixels = 150'000'000;

// Nearest integer, halves away from zero; negative and undefined sizes are 0.
std::uint64_t pixels_for(double cm, std::uint16_t dpi) {
  const double v = std::round(cm / 2.54 * dpi);
  // Not written as v <= 0, because NaN fails every comparison; this form turns it into 0, which
  // dimensions refuses.
  if (!(v > 0)) return 0;
  // Anything beyond the side limit is refused anyway; keep the cast defined.
  return v > 1e12 ? std::uint64_t{1'000'000'000'000} : static_cast<std::uint64_t>(v);
}

// The output path as its parent and last component, read the way a path
// reads lexically: repeated separators and "." components carry no meaning.
struct SplitPath {
  bool has_parent = false;
  stdfs::path parent;
  std::string last;
};

// "/a//./b.png" gives the parent "/a" and the last part "b.png"; "/" gives no parts, so has_parent
// stays false. ".." is kept, since removing it as text could name another folder when a symbolic
// link precedes it.
SplitPath split_path(const stdfs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    parts.push_back(s);
  }
  SplitPath out;
  if (parts.empty()) return out;
  out.has_parent = true;
  out.parent = path.root_path();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) out.parent /= parts[i];
  out.last = parts.back();
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

Result<std::pair<std::uint32_t, std::uint32_t>> dimensions(const Layout& layout, std::uint16_t dpi) {
  if (dpi < 1 || dpi > 600) return fail("DPI must be between 1 and 600");
  const std::uint64_t w = pixels_for(layout.width_cm, dpi);
  const std::uint64_t h = pixels_for(layout.height_cm, dpi);
  // The side limits stand before the product on purpose: sides of at most 65535 multiply without
  // overflow, while two sizes capped at 10^12 would not fit in 64 bits.
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
    return fail("Export dimensions exceed the 150 megapixel limit");
  }
  return std::pair{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

Rgb parse_border_color(std::string_view text) {
  // Offsets 1, 3 and 5 skip the "#" and start the three pairs: "80" gives 8 × 16 + 0 = 128. A pair
  // beyond the end of the text reads as 0.
  auto byte_at = [&](std::size_t i) {
    if (text.size() < i + 2) return std::uint8_t{0};
    return static_cast<std::uint8_t>(hex_digit(text[i]) * 16 + hex_digit(text[i + 1]));
  };
  return {byte_at(1), byte_at(3), byte_at(5)};
}

Result<ExportFormat> format_of(const stdfs::path& file_name) {
  const std::string name = file_name.string();
  const auto dot = name.rfind('.');
  // A dot in first place starts a hidden file's name, not an extension: ".png" is refused, while
  // "..png" has its last dot at 1 and is a PNG.
  if (dot != std::string::npos && dot != 0) {
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    if (ext == "png") return ExportFormat::png;
    if (ext == "jpg" || ext == "jpeg") return ExportFormat::jpeg;
    if (ext == "pdf") return ExportFormat::pdf;
    if (ext == "tif" || ext == "tiff") return ExportFormat::tiff;
  }
  return fail("Export must be PNG, JPEG, PDF or TIFF");
}

Result<ExportPlan> prepare_export(std::string_view project_path, const Project& project,
                                  std::string_view layout_id, std::string_view output, std::uint16_t dpi) {
  if (auto valid = validate(project); !valid) return fail(valid.error());

  ExportPlan plan;
  auto layout = std::find_if(project.layouts.begin(), project.layouts.end(),
                             [&](const Layout& l) { return l.id == layout_id; });
  if (layout == project.layouts.end()) return fail("Layout not found");
  // Points into the caller's project, so the plan is usable only while that project lives and its
  // layouts stay put.
  plan.layout = &*layout;

  const stdfs::path out(output);
  if (!out.is_absolute()) return fail("Export path must be absolute");
  const SplitPath split = split_path(out);
  if (!split.has_parent) return fail("Export has no parent folder");
  // Only the folder is resolved, because the output file itself need not exist yet.
  if (int rc = fs::canonical(split.parent, &plan.folder); rc != 0)
    return fail("Cannot access export folder: " + fs::error_text(rc));
  if (split.last == "..") return fail("Export has no filename");
  // No file can have such a name; refused here, before any photo is read,
  // rather than by the final rename after all the rendering.
  if (split.last.find('\0') != std::string::npos) return fail("Export file name must not contain a zero byte");
  // Joined to the resolved folder, so the comparisons below also recognise the project when it is
  // reached through a linked folder.
  plan.file = plan.folder / split.last;

  const stdfs::path project_file(project_path);
  stdfs::path resolved_project;
  if (int rc = fs::canonical(project_file, &resolved_project); rc != 0)
    return fail("Cannot access project: " + fs::error_text(rc));
  if (plan.file == resolved_project) return fail("Cannot export over the project or into its Media folder");
  // A Media folder that cannot be resolved cannot be the output folder either.
  stdfs::path media;
  if (fs::canonical(project_file.parent_path() / "Media", &media) == 0 && media == plan.folder)
    return fail("Cannot export over the project or into its Media folder");

  auto format = format_of(split.last);
  if (!format) return fail(format.error());
  plan.format = *format;

  auto size = dimensions(*layout, dpi);
  if (!size) return fail(size.error());
  std::tie(plan.width, plan.height) = *size;
  plan.border = parse_border_color(layout->border_color);
  return plan;
}

}  // namespace qb
