// Every file-system call that save, save as, import, preview and export make
// is made to fail in turn through the seam, with each error a disk can give
// there. Each run must end with a message that names the error, and leave
// the disk as a failure promises: the old project file, no file the call
// made, no staging file, no partial preview or export. A call that shrugs a
// fault off must leave what a run without faults leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "document/project_json.h"
#include "export/export.h"
#include "media/import.h"
#include "media/preview.h"
#include "media/test_samples.h"
#include "storage/project_io.h"
#include "storage/test_support.h"

namespace qb {
namespace {

namespace stdfs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// The seam with a countdown: the call numbered g_fail_at fails with g_error.
int g_calls = 0;
int g_fail_at = -1;
int g_error = 0;
const char* g_failed_op = "";

std::vector<std::string> g_sequence;

bool fails_now(const char* op) {
  if (g_fail_at < 0) g_sequence.emplace_back(op);
  if (++g_calls != g_fail_at) return false;
  g_failed_op = op;
  return true;
}

template <class T>
struct Counted;
template <class R, class... A>
struct Counted<R (*)(A...)> {
  template <R (*fs::Ops::*member)(A...), const char* name>
  static R call(A... args) {
    if (fails_now(name)) return static_cast<R>(-g_error);
    return (fs::system_ops().*member)(args...);
  }
};

#define QB_COUNTED(field)                                                                   \
  static constexpr char k_##field[] = #field;                                               \
  ops.field = &Counted<decltype(fs::Ops::field)>::template call<&fs::Ops::field, k_##field>;

void count_every_call(fs::Ops& ops) {
  QB_COUNTED(open_read)
  QB_COUNTED(create_exclusive)
  QB_COUNTED(read)
  QB_COUNTED(write)
  QB_COUNTED(data_sync)
  QB_COUNTED(close)
  QB_COUNTED(rename_replace)
  QB_COUNTED(rename_exclusive)
  QB_COUNTED(link)
  QB_COUNTED(unlink)
  QB_COUNTED(make_dir)
  QB_COUNTED(inspect)
  QB_COUNTED(inspect_target)
  QB_COUNTED(open_dir)
  QB_COUNTED(open_read_at)
  QB_COUNTED(create_exclusive_at)
  QB_COUNTED(inspect_at)
  QB_COUNTED(inspect_fd)
  QB_COUNTED(rename_replace_at)
  QB_COUNTED(rename_exclusive_at)
  QB_COUNTED(link_at)
  QB_COUNTED(unlink_at)
  QB_COUNTED(make_dir_at)
  QB_COUNTED(sync_dir)
  QB_COUNTED(seek)
  QB_COUNTED(canonical)
  QB_COUNTED(change_mode)
}

// Every file under the folder with its content; preview names follow the
// media files' modification times, which differ from world to world, so
// they are replaced by what the preview holds.
using Snapshot = std::map<std::string, std::multiset<std::string>>;

Snapshot snapshot(const stdfs::path& root) {
  Snapshot out;
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    std::string rel = stdfs::relative(entry.path(), root).string();
    if (rel.find(".quiltbox-previews/") != std::string::npos && !entry.path().filename().string().starts_with(".tmp"))
      rel = rel.substr(0, rel.rfind('/') + 1) + "(preview)";
    out[rel].insert(entry.is_regular_file() ? read_file(entry.path()) : std::string("(folder)"));
  }
  return out;
}

bool has_staging(const Snapshot& s) {
  return std::ranges::any_of(s, [](const auto& e) {
    return stdfs::path(e.first).filename().string().starts_with(".tmp");
  });
}

// A project of two imported photos, a cached preview of the first, an old
// export, and photos outside it to import.
struct World {
  TempDir root;
  stdfs::path dir = root / "project";
  std::string project_file = (dir / "album.quiltbox").string();
  std::string new_file = (root / "elsewhere" / "album.quiltbox").string();
  Project project;

  World() {
    stdfs::create_directories(dir);
    stdfs::create_directories(root / "elsewhere");
    stdfs::create_directories(root / "photos");
    for (const char* name : {"rgb.jpg", "rgba.png", "grey.tiff", "orient-6.webp"})
      stdfs::copy_file(test::sample(name), root / "photos" / name);
    Layout layout{"L1", "Puzzle", 500, 2.54, 2.54, 1, "#336699", {}};
    layout.slots.push_back(Slot{"S1", std::nullopt, 0, 0, 0.5, 1, 0, 1, 0, 0, false});
    layout.slots.push_back(Slot{"S2", std::nullopt, 0.5, 0, 0.5, 1, 90, 1.5, 0.2, 0, false});
    project.layouts.push_back(layout);
    const auto none = [](std::uint64_t, std::uint64_t, std::string_view) -> Result<void> { return {}; };
    auto imported = import_with_progress(project_file, project, {photo("rgb.jpg"), photo("rgba.png")},
                                         std::nullopt, none);
    if (!imported) ADD_FAILURE() << imported.error();
    project = *imported;
    project.layouts[0].slots[0].asset_id = project.assets[0].id;
    project.layouts[0].slots[1].asset_id = project.assets[1].id;
    if (auto w = write(project_file, project); !w) ADD_FAILURE() << w.error();
    const Asset& a = project.assets[0];
    if (auto t = thumbnail(project_file, a.path, a.width, a.height, false); !t) ADD_FAILURE() << t.error();
    for (const char* old : {"out.png", "out.pdf", "out.tif"}) testing::write_file(dir / old, "previous");
  }
  std::string photo(const char* name) const { return (root / "photos" / name).string(); }
};

struct Operation {
  const char* name;
  std::function<Result<void>(World&)> run;
};

Result<void> as_void(const auto& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

const Operation kOperations[] = {
    {"save",
     [](World& w) {
       Project changed = w.project;
       changed.layouts[0].name = "Renamed";
       return write(w.project_file, changed);
     }},
    {"save as", [](World& w) { return save_as(w.project_file, w.new_file, w.project); }},
    {"import",
     [](World& w) {
       const auto none = [](std::uint64_t, std::uint64_t, std::string_view) -> Result<void> { return {}; };
       // On the calling thread: the countdown numbers the calls in the order
       // one thread makes them, and the seam's counters are not shared
       // between threads. The answer is the same with any number of them.
       ImportOptions one_thread;
       one_thread.threads = 1;
       return as_void(import_with_progress(w.project_file, w.project,
                                           {w.photo("grey.tiff"), w.photo("rgb.jpg"), w.photo("orient-6.webp")},
                                           std::nullopt, none, one_thread));
     }},
    {"preview",
     [](World& w) {
       const Asset& b = w.project.assets[1];
       return as_void(thumbnail(w.project_file, b.path, b.width, b.height, false));
     }},
    {"regenerate preview",
     [](World& w) {
       const Asset& a = w.project.assets[0];
       return as_void(thumbnail(w.project_file, a.path, a.width, a.height, true));
     }},
    {"export",
     [](World& w) {
       return export_with_progress(w.project_file, w.project, "L1", (w.dir / "out.png").string(), 100,
                                   [](const ExportProgress&) -> Result<void> { return {}; });
     }},
    {"export PDF",
     [](World& w) {
       return export_with_progress(w.project_file, w.project, "L1", (w.dir / "out.pdf").string(), 100,
                                   [](const ExportProgress&) -> Result<void> { return {}; });
     }},
    {"export CMYK TIFF",
     [](World& w) {
       ExportOptions options;
       options.cmyk = true;
       return export_with_progress(w.project_file, w.project, "L1", (w.dir / "out.tif").string(), 100,
                                   [](const ExportProgress&) -> Result<void> { return {}; }, options);
     }},
};

// Where a fault was shrugged off or reported, whether the disk is as
// promised; empty when it is.
std::string judge(const Snapshot& before, const Snapshot& after, const Snapshot& reference,
                  const Result<void>& outcome, int error) {
  const std::string op = g_failed_op;
  if (outcome) return after == reference ? "" : "succeeded but left another result";
  const std::string& message = outcome.error();
  // A name taken at the last step of a preview is another call's preview,
  // which is read instead; finding none there has a message of its own.
  const bool names_error = message.find(fs::error_text(error)) != std::string::npos ||
                           (error == EEXIST && message == "Preview disappeared while saving") ||
                           // A folder that "exists" is looked at, and is not there.
                           (op == "make_dir" && error == EEXIST &&
                            message == "Cannot inspect preview folder: No such file or directory");
  // A decoder that cannot read on sees a file that ends early.
  const bool decoder_saw_end =
      (op == "read" || op == "seek") && (message.find("Cannot decode image: ") != std::string::npos ||
                                         message.find("Unsupported image ") != std::string::npos);
  if (!names_error && !decoder_saw_end) return "message does not name the error: " + message;
  if (op != "unlink" && op != "unlink_at" && has_staging(after)) return "a staging file was left: " + message;
  // A failed delete is reported and leaves what it could not delete; a
  // failed folder sync leaves the renamed file complete in place.
  const auto holds = [](const Snapshot& snap, const std::string& name, const std::string& content) {
    auto it = snap.find(name);
    return it != snap.end() && it->second.count(content) > 0;
  };
  if (op == "unlink" || op == "unlink_at" || op == "sync_dir") {
    for (const auto& [name, contents] : after) {
      if (stdfs::path(name).filename().string().starts_with(".tmp")) continue;
      for (const std::string& content : contents) {
        if (content == "(folder)" || holds(before, name, content) || holds(reference, name, content)) continue;
        return name + " is neither old nor complete: " + message;
      }
    }
    return "";
  }
  // Otherwise nothing but folders the call made may differ.
  for (const auto& [name, contents] : after) {
    for (const std::string& content : contents)
      if (content != "(folder)" && !holds(before, name, content)) return name + " was left behind: " + message;
  }
  for (const auto& [name, contents] : before) {
    for (const std::string& content : contents)
      if (!holds(after, name, content)) return name + " was changed or removed: " + message;
  }
  return "";
}

// One test per operation, so that each has the time a test is given.
class FaultCampaign : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FaultCampaign, EveryFailingCallEndsInItsMessageWithTheDiskAsPromised) {
  const Operation& op = kOperations[GetParam()];
  fs::Ops& ops = fs::ops();
  struct Restore {
    ~Restore() { fs::ops() = fs::system_ops(); }
  } restore;
  // A PDF states when it was made: the same time for every run, so that a
  // run that shrugs a fault off can be compared byte for byte.
  ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  struct Unset {
    ~Unset() { ::unsetenv("SOURCE_DATE_EPOCH"); }
  } unset;
  int tried = 0;
  // A run without faults counts the calls and gives the reference.
  World clean;
  count_every_call(ops);
  g_calls = 0;
  g_fail_at = -1;
  g_sequence.clear();
  ASSERT_TRUE(op.run(clean)) << op.name;
  const std::vector<std::string> sequence = g_sequence;
  const int calls = g_calls;
  ops = fs::system_ops();
  const Snapshot reference = snapshot(clean.root.path());

  for (int at = 1; at <= calls; ++at) {
    // EEXIST only where a name can be taken.
    const std::string& call = sequence[static_cast<std::size_t>(at - 1)];
    const bool names = call.find("create") != std::string::npos || call.find("rename_exclusive") != std::string::npos ||
                       call.find("link") != std::string::npos || call.find("make_dir") != std::string::npos;
    for (int error : {ENOSPC, EIO, EACCES, EEXIST}) {
      if (error == EEXIST && !names) continue;
      World world;
      const Snapshot before = snapshot(world.root.path());
      count_every_call(ops);
      g_calls = 0;
      g_fail_at = at;
      g_error = error;
      g_failed_op = "";
      const Result<void> outcome = op.run(world);
      ops = fs::system_ops();
      const std::string failed_op = g_failed_op;
      if (failed_op.empty()) continue;  // this run took another road with fewer calls
      ++tried;
      const std::string verdict = judge(before, snapshot(world.root.path()), reference, outcome, error);
      EXPECT_EQ(verdict, "") << op.name << ": call " << at << " (" << failed_op << ") failing with "
                             << fs::error_text(error);
    }
  }
  std::printf("%-20s %4d calls, %d faults tried\n", op.name, calls, tried);
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FaultCampaign, ::testing::Range<std::size_t>(0, std::size(kOperations)),
                         [](const ::testing::TestParamInfo<std::size_t>& p) {
                           std::string name = kOperations[p.param].name;
                           std::ranges::replace(name, ' ', '_');
                           return name;
                         });

}  // namespace
}  // namespace qb
