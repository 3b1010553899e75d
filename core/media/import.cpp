#include "media/import.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/pool.h"
#include "document/validate.h"
#include "media/codec.h"
#include "media/decode.h"
#include "media/format.h"
#include "media/measure.h"
#include "media/utf8_lossy.h"
#include "storage/digest.h"
#include "storage/fs.h"
#include "storage/paths.h"
#include "storage/project_io.h"

namespace qb {

namespace {

namespace stdfs = std::filesystem;

Slot* find_slot(Project& project, const ImportTarget& target) {
  for (Layout& layout : project.layouts) {
    if (layout.id != target.layout_id) continue;
    for (Slot& slot : layout.slots)
      if (slot.id == target.slot_id) return &slot;
  }
  return nullptr;
}

// The file name a path ends in, by the platform's component rules: repeated
// and trailing separators and a "." after the first component do not count
// ("Media/a.jpg/" and "Media/a.jpg/." name a.jpg). None for a root, ".." or a
// lone ".".
std::optional<std::string_view> last_component(std::string_view path) {
  std::string_view last;
  bool first = true;
  while (!path.empty()) {
    const std::size_t cut = path.find('/');
    const std::string_view part = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
    if (part.empty() || (part == "." && !first)) continue;
    first = false;
    last = part;
  }
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

std::optional<std::string> source_name(std::string_view source) {
  const auto last = last_component(source);
  if (!last) return std::nullopt;
  return utf8_lossy(*last);
}

// A source that passed the checks before the known-photo test.
struct Checked {
  std::string name;
  std::string digest;
};

Result<Checked> check_source(const std::string& source) {
  auto name = source_name(source);
  if (!name) return fail("Image has no filename");

  fs::Info info;
  if (int rc = fs::inspect_target(source, &info); rc < 0)
    return fail("Cannot inspect " + *name + ": " + fs::error_text(rc));
  if (info.kind != fs::Kind::regular) return fail(*name + " is not a regular image file");

  auto digest = hash_file(source);
  if (!digest) return std::unexpected(digest.error());
  return Checked{std::move(*name), std::move(*digest)};
}

// Lets at most a fixed number of whole decodes run at once.
class DecodeBudget {
 public:
  explicit DecodeBudget(unsigned slots) : free_(slots) {}
  void acquire() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return free_ > 0; });
    --free_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      ++free_;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  unsigned free_;
};

class DecodeSlot {
 public:
  explicit DecodeSlot(DecodeBudget& budget) : budget_(budget) { budget_.acquire(); }
  ~DecodeSlot() { budget_.release(); }
  DecodeSlot(const DecodeSlot&) = delete;
  DecodeSlot& operator=(const DecodeSlot&) = delete;

 private:
  DecodeBudget& budget_;
};

// Whole decodes each hold up to the decoder bound, so together they get a
// quarter of the machine's memory at most.
unsigned whole_decode_slots() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return 1;
  const std::uint64_t memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  return static_cast<unsigned>(std::clamp<std::uint64_t>(memory / 4 / kDecoderMemoryLimit, 1, kWholeDecodes));
}

// A photo that is not an asset yet, measured, recognised and copied into a
// staging file. The copy's own failure waits in `staged`: it only counts when
// the destination turns out to be free, as with copy_new.
struct NewPhoto {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string file_name;
  Result<StagingFile> staged;
};

// Every pixel is decoded to prove the photo readable, but only its size is
// kept; a photo that must be decoded whole waits for a slot of the budget.
Result<NewPhoto> prepare_new_photo(const stdfs::path& media, const std::string& source, const Checked& checked,
                                   DecodeBudget& budget) {
  PhotoSize size;
  if (auto by_rows = measure_by_rows(source)) {
    size = *by_rows;
  } else {
    DecodeSlot slot(budget);
    auto whole = decode_size(source);
    if (!whole) return fail(checked.name + ": " + whole.error());
    size = *whole;
  }
  auto format = recognise_format(source);
  if (!format) return fail("Cannot inspect image: " + format.error());
  if (*format == ImageFormat::unknown) return fail(checked.name + ": unknown image format");
  const std::string_view extension = media_extension(*format);
  if (extension.empty()) return fail(checked.name + ": unsupported image format");

  std::string file_name = checked.digest + "." + std::string(extension);
  return NewPhoto{size.width, size.height, std::move(file_name), stage_copy(source, media, checked.digest)};
}

// What was worked out for one source ahead of its turn. `photo` is absent
// when the source looked like a photo the project holds or an earlier source
// repeated; its turn then works out whatever it still needs itself.
// An exception is kept with the step that threw it, so that it reaches the
// caller only if that step is one the source's turn would have taken.
struct Ahead {
  Result<Checked> checked;
  std::exception_ptr checking_threw;
  std::optional<Result<NewPhoto>> photo;
  std::exception_ptr preparing_threw;
};

// What the workers share. Only `claims` changes while they run.
struct Lookahead {
  const std::vector<std::string>& sources;
  const stdfs::path& media;
  std::unordered_set<std::string> known;  // asset ids before the call
  DecodeBudget budget;
  std::vector<Ahead> ahead;
  std::mutex mutex;
  std::unordered_map<std::string, std::size_t> claims;  // digest -> earliest source seen with it

  // False when an earlier source has the same digest: by this source's turn
  // that one is an asset, so there is nothing new to prepare.
  bool claim(const std::string& digest, std::size_t i) {
    std::lock_guard lock(mutex);
    auto [it, inserted] = claims.try_emplace(digest, i);
    if (inserted) return true;
    if (it->second < i) return false;
    it->second = i;
    return true;
  }
};

void work_ahead(Lookahead& look, std::size_t i) {
  Ahead& ahead = look.ahead[i];
  try {
    ahead.checked = check_source(look.sources[i]);
  } catch (...) {
    ahead.checking_threw = std::current_exception();
    return;
  }
  if (!ahead.checked) return;
  const std::string& digest = ahead.checked->digest;
  try {
    if (look.known.contains(digest) || !look.claim(digest, i)) return;
    ahead.photo = prepare_new_photo(look.media, look.sources[i], *ahead.checked, look.budget);
  } catch (...) {
    ahead.photo.reset();
    ahead.preparing_threw = std::current_exception();
  }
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
                     const ImportProgressSink& progress) {
  Ahead& ahead = look.ahead[i];
  if (ahead.checking_threw) std::rethrow_exception(ahead.checking_threw);
  if (!ahead.checked) return std::unexpected(ahead.checked.error());
  const Checked& checked = *ahead.checked;
  const std::string& source = look.sources[i];
  if (targeted) run.slot_photo = checked.digest;

  // Assets added earlier in this call are searched too, so a photo listed
  // twice is stored once.
  const auto& assets = run.project.assets;
  auto known = std::ranges::find(assets, checked.digest, &Asset::id);
  if (known == assets.end() && ahead.preparing_threw) std::rethrow_exception(ahead.preparing_threw);
  auto copied = known != assets.end()
                    ? check_known_photo(run, source, *known, checked.digest)
                    : add_new_photo(run, checked,
                                    ahead.photo ? std::move(*ahead.photo)
                                                : prepare_new_photo(run.media, source, checked, look.budget));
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
            return take_in(run, look, i, target.has_value(), progress);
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

  ImportRun run{project, *media, {}, std::nullopt, nullptr};
  if (auto done = import_all(run, project_path, sources, target, progress, options); !done) {
    std::string message = rollback(run.published, done.error());
    // An exception goes on to the caller as it always did, but only once the
    // copies are gone.
    if (run.thrown) std::rethrow_exception(run.thrown);
    return fail(std::move(message));
  }
  return project;
}

}  // namespace qb
