#include "media/import.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <thread>
#include <utility>

#include "common/cancel.h"
#include "common/pool.h"
#include "document/validate.h"
#include "media/import_ahead.h"
#include "storage/paths.h"
#include "storage/project_io.h"

namespace qb {

namespace {

namespace stdfs = std::filesystem;
using namespace importing;

Slot* find_slot(Project& project, const ImportTarget& target) {
  for (Layout& layout : project.layouts) {
    if (layout.id != target.layout_id) continue;
    for (Slot& slot : layout.slots)
      if (slot.id == target.slot_id) return &slot;
  }
  return nullptr;
}

// Everything one call commits; `published` is what a failure must delete.
struct ImportRun {
  Project& project;
  const stdfs::path& media;
  std::vector<stdfs::path> published;
  std::optional<std::string> slot_photo;
  std::exception_ptr thrown;
};

// Where a photo's media file is and whether this call created it.
struct Copied {
  stdfs::path destination;
  bool created = false;
};

// Publishes a new photo's copy unless its media file is there already, and
// appends its asset.
Result<Copied> add_new_photo(ImportRun& run, const Checked& checked, Result<NewPhoto> photo) {
  if (!photo) return std::unexpected(photo.error());
  Copied copied{run.media / photo->file_name, false};
  auto there = inspect_destination(copied.destination, checked.digest);
  if (!there) return std::unexpected(there.error());
  if (*there == MediaDestination::missing) {
    if (!photo->staged) return std::unexpected(photo->staged.error());
    if (auto p = publish_copy(std::move(*photo->staged), copied.destination); !p) return std::unexpected(p.error());
    copied.created = true;
  }
  run.project.assets.push_back(
      Asset{checked.digest, checked.name, "Media/" + photo->file_name, photo->width, photo->height});
  return copied;
}

// Restores a known photo's media file when it is missing and checks it
// against the digest when it is there; the asset stays as it is.
Result<Copied> check_known_photo(ImportRun& run, const std::string& source, const Asset& asset,
                                 const std::string& digest) {
  const auto component = last_component(asset.path);
  if (!component) return fail("Invalid media path");
  Copied copied{run.media / *component, false};
  auto created = copy_new(source, copied.destination, digest);
  if (!created) return std::unexpected(created.error());
  copied.created = *created;
  return copied;
}

// One source's turn, in the order given: everything that decides what the
// call publishes, adds and reports.
Result<void> take_in(ImportRun& run, Lookahead& look, std::size_t i, bool targeted,
                     const ImportProgressSink& progress, const ImportOptions& options) {
  Ahead& ahead = look.ahead[i];
  if (ahead.checking_threw) std::rethrow_exception(ahead.checking_threw);
  const auto skip = [&](const std::string& message) -> Result<void> {
    // A cancelled call's sources all fail to read; none of them is at fault.
    if (!options.skipped || cancel_requested()) return fail(message);
    if (auto sent = options.skipped(i, message); !sent) return fail("Cannot report import progress: " + sent.error());
    return {};
  };
  if (!ahead.checked) return skip(ahead.checked.error());
  const Checked& checked = *ahead.checked;
  const std::string& source = look.sources[i];
  if (targeted) run.slot_photo = checked.digest;

  // Assets added earlier in this call are searched too, so a photo listed
  // twice is stored once.
  const auto& assets = run.project.assets;
  auto known = std::ranges::find(assets, checked.digest, &Asset::id);
  if (known == assets.end() && ahead.preparing_threw) std::rethrow_exception(ahead.preparing_threw);
  // Taken out here so that a copy made for a photo that turned out known is
  // deleted now, not when the whole call ends.
  std::optional<Result<NewPhoto>> photo = std::exchange(ahead.photo, std::nullopt);
  if (known == assets.end() && !photo) photo = prepare_new_photo(run.media, source, checked, look.budget);
  // A photo that did not decode is the source's fault; what happens to its
  // copy from here on is the project's.
  if (known == assets.end() && !*photo) return skip(photo->error());
  auto copied = known != assets.end() ? check_known_photo(run, source, *known, checked.digest)
                                      : add_new_photo(run, checked, std::move(*photo));
  if (!copied) return std::unexpected(copied.error());
  if (copied->created) run.published.push_back(copied->destination);

  if (auto sent = progress(i + 1, look.sources.size(), checked.name); !sent)
    return fail("Cannot report import progress: " + sent.error());
  return {};
}

Result<void> import_all(ImportRun& run, std::string_view project_path, const std::vector<std::string>& sources,
                        const std::optional<ImportTarget>& target, const ImportProgressSink& progress,
                        const ImportOptions& options) {
  {
    // No more threads than sources: a single photo is imported on this thread.
    const unsigned wanted = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    WorkerPool pool(static_cast<unsigned>(std::clamp<std::size_t>(sources.size(), 1, wanted)));
    Lookahead look{sources, run.media, {}, DecodeBudget(whole_decode_slots()), {}, {}, {}};
    for (const Asset& asset : run.project.assets) look.known.insert(asset.id);
    look.ahead.resize(sources.size());
    // Enough sources ahead that a slow one does not leave threads idle; each
    // holds at most a staging file until its turn.
    const std::size_t window = std::max<std::size_t>(1, 2 * std::size_t{pool.workers()});
    auto done = pool.ordered_for(
        sources.size(), window,
        [&](std::size_t i) -> Result<void> {
          work_ahead(look, i);
          return {};
        },
        [&](std::size_t i) -> Result<void> {
          try {
            return take_in(run, look, i, target.has_value(), progress, options);
          } catch (...) {
            run.thrown = std::current_exception();
            return fail("");
          }
        });
    // Leaving this scope deletes every copy staged for a source whose turn
    // did not come.
    if (!done) return done;
  }
  if (target) {
    Slot* slot = find_slot(run.project, *target);
    if (!slot) return fail("The target slot no longer exists");
    if (!run.slot_photo) return fail("No image was imported");
    slot->asset_id = *run.slot_photo;
    slot->rotation = 0;
    slot->zoom = 1;
    slot->pan_x = 0;
    slot->pan_y = 0;
  }
  return write(project_path, run.project);
}

}  // namespace

Result<Project> import_with_progress(std::string_view project_path, Project project,
                                     const std::vector<std::string>& sources,
                                     const std::optional<ImportTarget>& target,
                                     const ImportProgressSink& progress) {
  return import_with_progress(project_path, std::move(project), sources, target, progress, ImportOptions{});
}

Result<Project> import_with_progress(std::string_view project_path, Project project,
                                     const std::vector<std::string>& sources,
                                     const std::optional<ImportTarget>& target,
                                     const ImportProgressSink& progress, const ImportOptions& options) {
  if (auto valid = validate(project); !valid) return std::unexpected(valid.error());
  if (target) {
    if (sources.size() != 1) return fail("Drop one image at a time onto a slot");
    if (!find_slot(project, *target)) return fail("The target slot no longer exists");
  }
  auto media = media_dir(project_path);
  if (!media) return std::unexpected(media.error());
  remove_stale_staging_files(project_path);

  ImportRun run{project, *media, {}, std::nullopt, nullptr};
  if (auto done = import_all(run, project_path, sources, target, progress, options); !done) {
    // A project file published all the same names the copies: they stay.
    if (!run.thrown && holds_document(project_path, run.project)) return std::unexpected(done.error());
    std::string message = rollback(run.published, done.error());
    // An exception goes on to the caller as it always did, but only once the
    // copies are gone.
    if (run.thrown) std::rethrow_exception(run.thrown);
    return fail(std::move(message));
  }
  return project;
}

}  // namespace qb
