// What quiltbox-cli's start costs before it can answer a signal: the launcher
// users run, the libraries the tool maps, and the face finder it loads only
// for the call that needs it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch_test_support.h"
#include "media/faces.h"
#include "media/test_people.h"

extern char** environ;

namespace qb {
namespace {

using nlohmann::json;
using testing::read_file;
using testing::TempDir;
namespace stdfs = std::filesystem;

const std::string kLauncher = QB_BINARY_DIR "/quiltbox-cli";
const std::string kTool = QB_BINARY_DIR "/libexec/quiltbox/quiltbox-cli";

// The status line of /proc/PID/status named `field`, as a signal mask.
unsigned long long mask_of(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  return 0;
}

bool in_mask(unsigned long long mask, int signal) { return mask & (1ull << (signal - 1)); }

// The tool waiting for its arguments on standard input (`call COMMAND -`),
// which stays open until it goes.
class Waiting {
 public:
  explicit Waiting(const std::string& binary) {
    int in[2];
    if (::pipe(in) != 0) ADD_FAILURE() << "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(binary.c_str()), const_cast<char*>("call"),
                            const_cast<char*>("save_project"), const_cast<char*>("-"), nullptr};
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    in_ = in[1];
  }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  ~Waiting() {
    ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

  // Waits until the tool has installed its handlers: by then the loader has
  // mapped every library it needs to start.
  bool started() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!in_mask(mask_of(pid_, "SigCgt"), SIGTERM)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
};

std::set<std::string> mapped_files(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> files;
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash != std::string::npos) files.insert(line.substr(slash));
  }
  return files;
}

TEST(CliStart, TheToolMapsNoFaceDetectorLibraryToStart) {
  Waiting cli(kLauncher);
  ASSERT_TRUE(cli.started());
  const std::set<std::string> files = mapped_files(cli.pid());
  std::string all;
  for (const auto& f : files) all += f + "\n";
  // Started through the launcher, the process is the tool proper.
  EXPECT_TRUE(files.contains(stdfs::canonical(kTool).string())) << all;
  EXPECT_NE(all.find("/libc.so"), std::string::npos) << all;
  for (const char* library : {"opencv", "libtbb", "liblapack", "libgfortran", "libprotobuf", "libX11", "libGL"})
    EXPECT_EQ(all.find(library), std::string::npos) << library << " is mapped:\n" << all;
}

// The launcher hands the tool SIGINT and SIGTERM blocked; the tool's handlers
// take them and unblock them before anything else runs.
TEST(CliStart, TheToolRunsWithItsHandlersAndNothingBlocked) {
  Waiting cli(kLauncher);
  ASSERT_TRUE(cli.started());
  EXPECT_TRUE(in_mask(mask_of(cli.pid(), "SigCgt"), SIGINT));
  const unsigned long long blocked = mask_of(cli.pid(), "SigBlk");
  EXPECT_FALSE(in_mask(blocked, SIGINT));
  EXPECT_FALSE(in_mask(blocked, SIGTERM));
}

struct Finished {
  int status = -1;
  std::string out, err;
};

Finished run_tool(const std::string& binary, const std::vector<std::string>& args) {
  TempDir io;
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Finished r;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = read_file(io / "out");
  r.err = read_file(io / "err");
  return r;
}

// A project folder holding the astronaut's photograph, not yet looked at.
struct PhotoFolder {
  TempDir dir;
  std::string project = (dir / "album.quiltbox").string();
  PhotoFolder() {
    stdfs::create_directory(dir / "Media");
    stdfs::copy_file(test::people_photo("astronaut.png"), dir / "Media" / "astronaut.png");
  }
  std::string faces_call() const {
    return json{{"path", project}, {"relative", "Media/astronaut.png"}, {"width", 512}, {"height", 512}}.dump();
  }
};

TEST(CliStart, FacesAreFoundByTheModuleTheToolLoadsWhenAsked) {
  PhotoFolder cli_folder, here;
  const Finished r = run_tool(kLauncher, {"call", "image_faces", cli_folder.faces_call()});
  EXPECT_EQ(r.status, 0) << r.err;
  auto expected = photo_faces(here.project, "Media/astronaut.png", 512, 512);
  ASSERT_TRUE(expected) << expected.error();
  EXPECT_EQ(json::parse(*expected)["faces"].size(), 1u);
  EXPECT_EQ(r.out, "{\"ok\":" + *expected + "}\n");
}

// The tool without the module beside it still starts, and the one call that
// needs it says what is missing.
TEST(CliStart, WithoutItsModuleOnlyTheFacesCallFails) {
  TempDir alone;
  const stdfs::path tool = alone / "quiltbox-cli";
  std::error_code linked;
  stdfs::create_hard_link(kTool, tool, linked);
  if (linked) stdfs::copy_file(kTool, tool);
  PhotoFolder folder;

  const Finished faces = run_tool(tool.string(), {"call", "image_faces", folder.faces_call()});
  EXPECT_EQ(faces.status, 1);
  const std::string module = (stdfs::canonical(alone.path()) / "quiltbox-faces.so").string();
  EXPECT_EQ(faces.out, "{\"error\":\"Cannot load face detector: " + module +
                           ": cannot open shared object file: No such file or directory\"}\n");
  const Finished version = run_tool(tool.string(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quiltbox-cli 1.0.0\n");
}

TEST(CliStart, ALauncherWithoutTheToolSaysSo) {
  TempDir alone;
  const stdfs::path launcher = alone / "quiltbox-cli";
  stdfs::copy_file(kLauncher, launcher);
  const Finished r = run_tool(launcher.string(), {"--version"});
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quiltbox-cli: cannot start " + (stdfs::canonical(alone.path()) / "libexec/quiltbox/quiltbox-cli").string() +
                       ": No such file or directory\n");
}

}  // namespace
}  // namespace qb
