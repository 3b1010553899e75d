#include "app/cli/cli_common.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/cli/cli_run.h"
#include "common/utf8.h"
#include "document/json_text.h"
#include "document/project_json.h"

namespace qb {

using nlohmann::json;

namespace {

bool terminal_draws() {
  const char* term = std::getenv("TERM");
  return ::isatty(STDERR_FILENO) == 1 && !(term && std::strcmp(term, "dumb") == 0);
}

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

ProgressBar::ProgressBar() : enabled_(terminal_draws()) {}

void ProgressBar::show(std::string_view label, std::uint64_t done, std::uint64_t total) {
  constexpr std::uint64_t kWidth = 30;
  const std::uint64_t filled = total == 0 ? kWidth : std::min(kWidth, done * kWidth / total);
  const std::uint64_t percent = total == 0 ? 100 : std::min<std::uint64_t>(100, done * 100 / total);
  draw(std::string(label) + " [" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
       std::to_string(percent) + "%");
}

void ProgressBar::show(std::string_view label) { draw(std::string(label)); }

void ProgressBar::finish() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

void ProgressBar::draw(const std::string& line) {
  if (!enabled_) return;
  std::fprintf(stderr, "\r\x1b[K%s", shown(line).c_str());
  std::fflush(stderr);
  shown_ = true;
}

std::string shown(std::string_view bytes) { return utf8_lossy(bytes); }

std::string absolute(const std::string& path) {
  std::error_code ec;
  auto full = std::filesystem::absolute(path, ec);
  return ec ? path : full.string();
}

std::string project_path(const std::string& path) {
  std::string out = absolute(path);
  if (char* real = ::realpath(out.c_str(), nullptr)) {
    out = real;
    std::free(real);
  }
  return out;
}

// The core's messages name a file by its path, a photo also by its name, or
// name none; a photo's decoding message carries both ("x.jpg: Unsupported
// image /a/x.jpg: ..."), and keeps only the path here. A message that names
// none of the call's files gets `about` in front.
std::string named_once(std::string raw_message, const std::string& raw_about,
                       const std::vector<std::string>& raw_files, const std::vector<std::string>& raw_photos) {
  // Compared as shown: the core names a file either by its bytes or, where it
  // stores the name, by its shown form.
  std::string message = shown(raw_message);
  const std::string about = shown(raw_about);
  std::vector<std::string> files, photos;
  for (const std::string& f : raw_files) files.push_back(shown(f));
  for (const std::string& p : raw_photos) photos.push_back(shown(p));
  for (const std::string& path : photos) {
    const std::string prefix = file_name(path) + ": ";
    if (message.starts_with(prefix) && message.find(path, prefix.size()) != std::string::npos) {
      message.erase(0, prefix.size());
      break;
    }
  }
  auto has = [&](const std::string& text) { return message.find(text) != std::string::npos; };
  // A photo's name stands first ("x.jpg: ...", "x.jpg is not ...") or before
  // a colon ("Cannot inspect x.jpg: ..."); a short name may appear in any word.
  auto has_name = [&](const std::string& name) {
    return message.starts_with(name + ":") || message.starts_with(name + " ") || has(" " + name + ":");
  };
  bool named = has(about) || std::any_of(files.begin(), files.end(), has);
  for (const std::string& path : photos) named = named || has(path) || has_name(file_name(path));
  return (named ? "" : about + ": ") + message;
}

int failed(std::string message, const std::string& about, const std::vector<std::string>& files,
           const std::vector<std::string>& photos) {
  std::fprintf(stderr, "quiltbox-cli: %s\n", named_once(std::move(message), about, files, photos).c_str());
  return 1;
}

Result<json> call_json(std::string_view command, json args) {
  auto answer = run_call(command, std::move(args), {});
  if (!answer) return std::unexpected(answer.error());
  return json::parse(*answer);
}

Result<json> open_project(const std::string& path) { return call_json("open_project", json{{"path", path}}); }

Result<Project> open_project_document(const std::string& path) {
  auto opened = open_project(path);
  if (!opened) return std::unexpected(opened.error());
  return decode_project_value(*opened);
}

Result<void> save_project(const std::string& path, const Project& project) {
  auto saved = call_json("save_project", json{{"path", path}, {"project", json::parse(encode_project_wire(project))}});
  if (!saved) return std::unexpected(saved.error());
  return {};
}

Result<std::size_t> find_layout(const Project& project, const std::string* wanted) {
  if (project.layouts.empty()) return fail("The project has no layouts");
  if (!wanted) return std::size_t{0};
  // An id names one layout for certain; a name is tried only when no id matches.
  for (std::size_t i = 0; i < project.layouts.size(); ++i) {
    if (project.layouts[i].id == *wanted) return i;
  }
  for (std::size_t i = 0; i < project.layouts.size(); ++i) {
    if (project.layouts[i].name == *wanted) return i;
  }
  return fail("No layout with the id or name " + json_string(*wanted));
}

std::string plural(std::size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

}  // namespace qb
