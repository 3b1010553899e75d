#pragma once

// What the tool's commands share: the progress bar, file names as shown,
// the project through the editor's own commands, and failures printed once.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "document/project.h"

namespace qb {

// A one-line bar redrawn in place on standard error, shown only when a
// person is watching a terminal that understands it: redirected output and
// TERM=dumb stay free of control characters.
class ProgressBar {
 public:
  ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar() { finish(); }

  void show(std::string_view label, std::uint64_t done, std::uint64_t total);
  void show(std::string_view label);
  void finish();

 private:
  void draw(const std::string& line);

  bool enabled_;
  bool shown_ = false;
};

// A path or name as text: bytes that are not UTF-8 become U+FFFD. The bytes
// themselves still name the file.
std::string shown(std::string_view bytes);

// The path made absolute against the working folder.
std::string absolute(const std::string& path);

// A project path as the desktop program takes one: absolute, with symbolic
// links resolved when the file exists, so that the project's folder is the
// real one and a link to the project stays a link.
std::string project_path(const std::string& path);

// A failure's message naming the file it is about exactly once (see
// cli_common.cpp), as text.
std::string named_once(std::string message, const std::string& about, const std::vector<std::string>& files = {},
                       const std::vector<std::string>& photos = {});

// Prints named_once on standard error and answers 1.
int failed(std::string message, const std::string& about, const std::vector<std::string>& files = {},
           const std::vector<std::string>& photos = {});

// Runs an editor command with arguments built here; the answer parsed.
Result<nlohmann::json> call_json(std::string_view command, nlohmann::json args);

// The project as the editor would receive it, through the same command.
Result<nlohmann::json> open_project(const std::string& path);
Result<Project> open_project_document(const std::string& path);

// Saves the project through the editor's save command.
Result<void> save_project(const std::string& path, const Project& project);

// The layout an id names, else the first whose name matches; the first layout
// when `wanted` is empty. Fails "No layout with the id or name ...".
Result<std::size_t> find_layout(const Project& project, const std::string* wanted);

std::string plural(std::size_t n, std::string_view word);

}  // namespace qb
