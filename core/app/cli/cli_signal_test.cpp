// quiltbox-cli stopped by SIGINT or SIGTERM in the middle of real work: the
// call fails and undoes what it created, the way any failed call does, and the
// exit status tells which signal stopped it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch_test_support.h"
#include "document/project_json.h"
#include "export/export.h"
#include "media/import.h"
#include "media/test_samples.h"
#include "storage/project_io.h"

extern char** environ;

namespace qb {
namespace {

using nlohmann::json;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
namespace stdfs = std::filesystem;

// The tool started in the background, its standard output on a pipe.
class Running {
 public:
  // `blocked`: signals the tool starts with blocked, as a parent may hand
  // them down; one sent meanwhile waits for the tool to unblock it.
  explicit Running(const std::vector<std::string>& args, const sigset_t* blocked = nullptr) {
    const std::string binary = QB_BINARY_DIR "/quiltbox-cli";
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) ADD_FAILURE() << "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (blocked) {
      posix_spawnattr_setsigmask(&attributes, blocked);
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    }
    if (posix_spawn(&pid_, binary.c_str(), &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // Reads standard output up to the first line that starts with `prefix`.
  bool wait_for_line(const std::string& prefix) {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.starts_with(prefix)) return true;
      line.clear();
    }
    return false;
  }

  pid_t pid() const { return pid_; }

  // Sends `signal` (again after `again`, when given) and answers the exit
  // status, or -1 for any other end.
  int stop_with(int signal, std::optional<std::chrono::milliseconds> again = std::nullopt) {
    ::kill(pid_, signal);
    if (again) {
      std::this_thread::sleep_for(*again);
      ::kill(pid_, signal);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Polls until `ready` holds, for at most a minute: a sanitizer build on a
// busy machine takes long to reach the encoding.
bool wait_until(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// A project whose one 20 x 20 cm layout shows one imported photo, so that an
// export at 600 DPI draws and encodes 22 megapixels.
Project photo_project(const std::string& path) {
  Project project = testing::one_layout_project();
  project.layouts[0].width_cm = project.layouts[0].height_cm = 20.0;
  auto imported = import_with_progress(path, project, {test::sample("orient-1.jpg").string()}, std::nullopt,
                                       [](std::uint64_t, std::uint64_t, std::string_view) -> Result<void> {
                                         return {};
                                       });
  EXPECT_TRUE(imported) << imported.error();
  if (!imported) return project;
  imported->layouts[0].slots[0].asset_id = imported->assets[0].id;
  EXPECT_TRUE(write(path, *imported));
  return *imported;
}

struct Case {
  const char* form;    // "human" runs `export`/`import`, "call" the JSON form
  int signal;
  int expected_exit;
};

const Case kCases[] = {{"human", SIGTERM, 143}, {"call", SIGINT, 130}};

// The human export is stopped while it encodes (its staging file exists), the
// JSON call while it draws (it has reported progress).
TEST(CliSignals, AStoppedExportLeavesNoFileBehind) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.form);
    TempDir dir;
    const std::string path = (dir / "p.quiltbox").string();
    const Project project = photo_project(path);
    stdfs::create_directory(dir / "out");
    const std::string output = (dir / "out" / "puzzle.png").string();
    const std::string before = read_file(path);

    const bool human = std::string(c.form) == "human";
    const json args{{"path", path},      {"project", json::parse(encode_project_wire(project))},
                    {"layoutId", "L1"}, {"output", output},
                    {"dpi", 600}};
    Running cli(human ? std::vector<std::string>{"export", path, output, "--dpi=600"}
                      : std::vector<std::string>{"call", "export_layout", args.dump()});
    if (human) {
      ASSERT_TRUE(wait_until([&] { return testing::has_staging_file(dir / "out"); }));
    } else {
      ASSERT_TRUE(cli.wait_for_line("{\"progress\":{\"phase\":\"rendering\""));
    }
    EXPECT_EQ(cli.stop_with(c.signal), c.expected_exit);
    EXPECT_EQ(names_in(dir / "out"), std::set<std::string>{});
    EXPECT_EQ(read_file(path), before);
  }
}

// A 22-megapixel JPEG, made in `scratch`: importing it takes a good part of
// a second.
std::string large_photo(const TempDir& scratch) {
  const std::string maker = (scratch / "maker.quiltbox").string();
  photo_project(maker);
  const std::string large = (scratch / "large.jpg").string();
  const Project maker_project = *read(maker);
  EXPECT_TRUE(export_with_progress(maker, maker_project, "L1", large, 600,
                                   [](const ExportProgress&) -> Result<void> { return {}; }));
  return large;
}

// Several large photos, each a distinct file; the import is stopped once its
// first copy has reached Media, so the rollback has a published copy to undo.
TEST(CliSignals, AStoppedImportLeavesMediaAndTheProjectAsTheyWere) {
  TempDir scratch;
  const std::string large = large_photo(scratch);
  std::vector<std::string> photos;
  for (int i = 0; i < 6; ++i) {
    // Bytes after the end-of-image marker make each file distinct to the
    // digest and change nothing that decoding sees.
    photos.push_back((scratch / ("photo-" + std::to_string(i) + ".jpg")).string());
    std::ofstream(photos.back(), std::ios::binary) << read_file(large) << "trailer " << i;
  }

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.form);
    TempDir dir;
    const std::string path = (dir / "p.quiltbox").string();
    const Project project = photo_project(path);
    const std::string before = read_file(path);
    const auto media_before = names_in(dir / "Media");
    ASSERT_EQ(media_before.size(), 1u);

    const bool human = std::string(c.form) == "human";
    std::vector<std::string> args{"import", path};
    args.insert(args.end(), photos.begin(), photos.end());
    const json call{{"path", path}, {"project", json::parse(encode_project_wire(project))}, {"sources", photos}};
    Running cli(human ? args : std::vector<std::string>{"call", "import_images", call.dump()});
    if (human) {
      ASSERT_TRUE(wait_until([&] { return names_in(dir / "Media").size() > media_before.size(); }));
    } else {
      ASSERT_TRUE(cli.wait_for_line("{\"progress\":"));
    }
    EXPECT_EQ(cli.stop_with(c.signal), c.expected_exit);
    EXPECT_EQ(names_in(dir / "Media"), media_before);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"Media", "p.quiltbox"}));
    EXPECT_EQ(read_file(path), before);
  }
}

// A puzzle check of the most pieces a layout may have spends a while
// measuring after its rendering is done; a signal then stops it too.
TEST(CliSignals, AStoppedPuzzleCheckStopsWhileItMeasures) {
  TempDir dir;
  const std::string path = (dir / "p.quiltbox").string();
  Project project = photo_project(path);
  project.layouts[0].width_cm = project.layouts[0].height_cm = 200.0;
  project.layouts[0].pieces = 40000;
  const json args{{"path", path}, {"project", json::parse(encode_project_wire(project))}, {"layoutId", "L1"}};
  Running cli({"call", "puzzle_check", args.dump()});
  ASSERT_TRUE(cli.wait_for_line(R"({"progress":{"phase":"rendering","completed":1000,"total":1000}})"));
  EXPECT_EQ(cli.stop_with(SIGINT), 130);
}

// A second signal soon after the first, as an impatient Ctrl-C gives, waits
// for the cleanup the first one started instead of cutting it short.
TEST(CliSignals, ASecondSignalWaitsForTheCleanup) {
  TempDir dir;
  const std::string path = (dir / "p.quiltbox").string();
  photo_project(path);
  stdfs::create_directory(dir / "out");
  const std::string output = (dir / "out" / "puzzle.png").string();
  for (int run = 0; run < 3; ++run) {
    Running cli({"export", path, output, "--dpi=600"});
    ASSERT_TRUE(wait_until([&] { return testing::has_staging_file(dir / "out"); }));
    EXPECT_EQ(cli.stop_with(SIGINT, std::chrono::milliseconds(2 * run)), 130);
    EXPECT_EQ(names_in(dir / "out"), std::set<std::string>{});
  }
}

// A signal that comes before the tool could have done anything stops it as a
// later one does: the import fails, nothing is changed, and the status says so.
TEST(CliSignals, ASignalAtTheStartStopsTheCallAsALaterOneDoes) {
  TempDir dir;
  const std::string path = (dir / "p.quiltbox").string();
  photo_project(path);
  const std::string before = read_file(path);
  const auto media_before = names_in(dir / "Media");
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  Running cli({"import", path, test::sample("rgba.png").string()}, &blocked);
  EXPECT_EQ(cli.stop_with(SIGTERM), 143);
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(names_in(dir / "Media"), media_before);
}

// Whether the process started runs code of its own yet: SIGTERM is blocked
// or caught, or the loader has mapped a library. Before that the kernel is
// still carrying out the exec, which is the caller's to cover: a parent
// that needs it blocks the signal itself (see the test above).
bool runs_its_own_code(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("SigBlk:") || line.starts_with("SigCgt:"))
      if (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1))) return true;
  std::ifstream maps(proc + "/maps");
  for (std::string line; std::getline(maps, line);)
    if ((line.ends_with(".so") || line.find(".so.") != std::string::npos) && line.find("/ld-linux") == std::string::npos)
      return true;
  return false;
}

// SIGTERM while the tool is still being loaded and set up, at fixed delays
// after it began to run: each stops the import as a later one does. On a
// loaded machine the start is slower and the same delays land earlier in it,
// which is the moment this is about; the import of a large photo outlasts
// the longest delay on a fast one.
TEST(CliSignals, ASignalInTheFirstMillisecondsStopsTheImport) {
  TempDir scratch;
  const std::string photo = large_photo(scratch);
  TempDir dir;
  const std::string path = (dir / "p.quiltbox").string();
  photo_project(path);
  const std::string before = read_file(path);
  const auto media_before = names_in(dir / "Media");
  const auto no_staging = [&] {
    return !testing::has_staging_file(dir.path()) && !testing::has_staging_file(dir / "Media") &&
           !testing::has_staging_file(dir / "Media" / ".quiltbox-previews");
  };
  using std::chrono::microseconds;
  for (const microseconds delay : {microseconds(0), microseconds(100), microseconds(300), microseconds(700),
                                   microseconds(1500), microseconds(3000), microseconds(6000)}) {
    for (int run = 0; run < 8; ++run) {
      SCOPED_TRACE(std::to_string(delay.count()) + " us, run " + std::to_string(run));
      Running cli({"import", path, photo});
      ASSERT_TRUE(wait_until([&] { return runs_its_own_code(cli.pid()); }));
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      ASSERT_EQ(cli.stop_with(SIGTERM), 143);
      EXPECT_EQ(read_file(path), before);
      EXPECT_EQ(names_in(dir / "Media"), media_before);
      EXPECT_TRUE(no_staging());
    }
  }
}

}  // namespace
}  // namespace qb
