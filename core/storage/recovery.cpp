/*
 * Stores unsaved documents as one JSON file per project and hands them back when they are still
 * newer than the project. Writing makes the folders, wraps the document with its project path and
 * time, and publishes the result through a StagingFile. Finding reads that file, has decode check
 * the wrapper, compares its time with the project file's modification time, and unlinks whatever
 * it refuses. Writing, finding and discarding all take the file name from recovery_path, so they
 * must keep agreeing on it; nothing is held in memory between calls.
 */
#include "storage/recovery.h"

#include <cerrno>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/digest.h"
#include "storage/fs.h"
#include "storage/staging.h"

namespace qb {
namespace {

namespace stdfs = std::filesystem;

stdfs::path recovery_dir(const stdfs::path& state_dir) { return state_dir / "quiltbox" / "recovery"; }

// The state folder itself may not exist yet on a fresh account; every folder
// made here is the user's alone, as the state folder should be.
int make_dirs(const stdfs::path& dir) {
  std::vector<stdfs::path> missing;
  // Climbs from the deepest folder to the first one that exists, then makes the missing ones in
  // reverse, parents first. With only /h present, /h/state/quiltbox/recovery collects recovery,
  // quiltbox, state and makes state, quiltbox, recovery.
  for (stdfs::path p = dir; !p.empty(); p = p.parent_path()) {
    fs::Info info;
    int rc = fs::inspect_target(p, &info);
    if (rc == 0) {
      if (info.kind != fs::Kind::directory) return -ENOTDIR;
      break;
    }
    if (rc != -ENOENT) return rc;
    missing.push_back(p);
    // The root is its own parent, so without this the climb would never end there; a relative path
    // ends as an empty one instead.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    int rc = fs::make_dir(*it, 0700);
    // Another process may make the same folder between the look above and this call; that counts
    // as made.
    if (rc < 0 && rc != -EEXIST) return rc;
  }
  return 0;
}

Result<std::optional<std::string>> read_small(const stdfs::path& path) {
  int fd = fs::open_read(path);
  // A missing file is a success holding nothing, while other failures are errors: find_recovery
  // answers "none" for the first and reports the second.
  if (fd == -ENOENT) return std::optional<std::string>{};
  if (fd < 0) return fail(fs::error_text(fd));
  fs::UniqueFd file(fd);
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = fs::read_some(file.get(), buffer, sizeof buffer);
    if (n < 0) return fail(fs::error_text(static_cast<int>(n)));
    if (n == 0) break;
    // Checked before appending, so the text never grows past the limit; a file of exactly
    // kMaxRecoveryBytes still passes.
    if (text.size() + static_cast<std::size_t>(n) > kMaxRecoveryBytes) return fail("the file is too large");
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

nlohmann::json project_key(const std::optional<std::string>& project) {
  return project ? nlohmann::json(*project) : nlohmann::json(nullptr);
}

// The wrapper as written: {"project", "written", "document"}; anything else
// answers none.
std::optional<Recovery> decode(const std::string& text, const std::optional<std::string>& project) {
  // With exceptions turned off, broken JSON comes back as a discarded value rather than a throw.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto p = value.find("project");
  auto w = value.find("written");
  auto d = value.find("document");
  if (p == value.end() || w == value.end() || d == value.end()) return std::nullopt;
  // The types are checked before get below, which would throw on a mismatch. The stored path must
  // match too, since the file name alone does not always tell projects apart.
  if (*p != project_key(project) || !w->is_number_integer() || !d->is_string()) return std::nullopt;
  return Recovery{d->get<std::string>(), w->get<std::int64_t>()};
}

// Drops what is below a millisecond: 1000 s and 1,500,000 ns give 1,000,001.
std::int64_t mtime_ms(const fs::Info& info) { return info.mtime_sec * 1000 + info.mtime_nsec / 1000000; }

}  // namespace

stdfs::path recovery_path(const stdfs::path& state_dir, const std::optional<std::string>& project) {
  // Project paths may be long or hold any byte; their digest is a safe name.
  std::string name = "untitled";
  if (project) {
    auto digest = hash_text(*project);
    // Without a digest, projects share the plain name, and the path stored inside shows whose file
    // it is.
    name = digest ? "project-" + *digest : "project";
  }
  return recovery_dir(state_dir) / (name + ".json");
}

Result<void> write_recovery(const stdfs::path& state_dir, const std::optional<std::string>& project,
                            std::string_view document, std::int64_t written_ms) {
  const auto prefix = [](const std::string& why) { return fail("Cannot write recovery file: " + why); };
  const stdfs::path dir = recovery_dir(state_dir);
  if (int rc = make_dirs(dir); rc < 0) return prefix(fs::error_text(rc));
  nlohmann::json wrapper = {
      {"project", project_key(project)}, {"written", written_ms}, {"document", std::string(document)}};
  // The replace handler turns bytes that are not valid UTF-8 into U+FFFD, where the default would
  // throw.
  const std::string text = wrapper.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // Staged in the same folder as the final file, so publishing is a rename within it. Each early
  // return below destroys the staging object, which deletes its file.
  auto staging = StagingFile::create(dir);
  if (!staging) return prefix(staging.error());
  if (auto w = staging->write_all(std::as_bytes(std::span(text.data(), text.size()))); !w) return prefix(w.error());
  // The data must reach the disk before the rename, or a power cut could leave the final name on
  // incomplete content.
  if (auto s = staging->sync(); !s) return prefix(s.error());
  if (auto p = staging->publish_replace(recovery_path(state_dir, project)); !p) return prefix(p.error());
  return {};
}

Result<std::optional<Recovery>> find_recovery(const stdfs::path& state_dir, const std::optional<std::string>& project) {
  const stdfs::path path = recovery_path(state_dir, project);
  // A file that cannot be read now may be readable later; it stays.
  auto text = read_small(path);
  if (!text) return fail("Cannot read recovery file: " + text.error());
  if (!*text) return std::optional<Recovery>{};
  auto found = decode(**text, project);
  if (found && project) {
    fs::Info info;
    // A tie counts as saved: a project changed at 1000 s refuses 1,000,000 and lets 1,000,001
    // through. When the project file cannot be inspected, for instance because it is gone, the
    // recovery is kept.
    if (fs::inspect_target(*project, &info) == 0 && mtime_ms(info) >= found->written_ms) found.reset();
  }
  if (!found) {
    // The result is ignored: a file that could not be removed is simply judged again at the next
    // look.
    fs::unlink(path);
    return std::optional<Recovery>{};
  }
  return found;
}

Result<void> discard_recovery(const stdfs::path& state_dir, const std::optional<std::string>& project) {
  int rc = fs::unlink(recovery_path(state_dir, project));
  if (rc < 0 && rc != -ENOENT) return fail("Cannot remove recovery file: " + fs::error_text(rc));
  return {};
}

}  // namespace qb
