// Opening and saving real project folders through the command-line tool,
// as a separate process, the way a user or a script would.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "document/project_json.h"
#include "storage/project_io.h"
#include "storage/test_support.h"

namespace qb {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Equals 16 * 1024 * 1024 bytes, the 16 MiB named in the error text. The bound is inclusive: a
// file of exactly this size must open and save, and one more byte must be refused.
constexpr std::size_t kLimit = 16777216;

// The exit code stays -1 when the pipes could not be made or the child died by a signal, so
// neither helper below, which expect 0 or 1, can take that for an answer.
struct Outcome {
  int exit_code = -1;
  std::string out;
};

// Runs `quiltbox-cli call COMMAND -` with the arguments on standard input.
Outcome call(const std::string& command, const json& args) {
  const std::string binary = QB_BINARY_DIR "/quiltbox-cli";
  const std::string input = args.dump();
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return {};
  // The child puts its pipe ends on standard input and output and closes its copy of the writing
  // end, without which it would never see end of input. If the program cannot be started, it exits
  // with 127.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::execl(binary.c_str(), binary.c_str(), "call", command.c_str(), "-", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  // Large documents go both ways, so feed and drain at the same time.
  std::thread feeder([&] {
    // A pipe may take fewer bytes than offered, so the loop resumes at the first unsent one.
    // Closing the pipe afterwards is what tells the child that the arguments are complete.
    std::size_t sent = 0;
    while (sent < input.size()) {
      ssize_t n = ::write(to_child[1], input.data() + sent, input.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(to_child[1]);
  });
  Outcome outcome;
  char buffer[65536];
  for (ssize_t n; (n = ::read(from_child[0], buffer, sizeof buffer)) > 0;) outcome.out.append(buffer, n);
  ::close(from_child[0]);
  // The thread uses local variables by reference, and destroying it unjoined would terminate the
  // test program.
  feeder.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// Compares the whole output byte for byte, so a progress line or a second message before the error
// fails the test too.
void expect_error(const Outcome& outcome, const std::string& message) {
  EXPECT_EQ(outcome.exit_code, 1) << outcome.out;
  const std::string expected = json{{"error", message}}.dump() + "\n";
  EXPECT_EQ(outcome.out, expected);
}

// The result is JSON text, not a plain string: a save passes "null". Comparing inside EXPECT_TRUE
// keeps a failure from printing two documents of up to 16 MiB.
void expect_ok(const Outcome& outcome, const std::string& result) {
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out.substr(0, 300);
  EXPECT_TRUE(outcome.out == "{\"ok\":" + result + "}\n") << outcome.out.substr(0, 300);
}

Project sample() {
  Project p;
  p.assets = {{"a1", "one.jpg", "Media/a1.jpg", 10, 20}};
  Layout l;
  l.id = "L1";
  l.name = "Puzzle";
  l.width_cm = 50;
  l.height_cm = 40;
  l.border_color = "#ffffff";
  Slot s;
  s.id = "s1";
  s.asset_id = "a1";
  s.w = 1;
  s.h = 1;
  l.slots = {s};
  p.layouts = {l};
  return p;
}

class StorageCli : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes the framework skip the test body.
  void SetUp() override {
    ASSERT_TRUE(stdfs::exists(QB_BINARY_DIR "/quiltbox-cli")) << "build quiltbox-cli first";
  }
};

TEST_F(StorageCli, OpenProjectAtAndBeyondTheSizeLimit) {
  TempDir tmp;
  std::string text = encode_project_file(sample());
  std::string path = (tmp / "p.quiltbox").string();
  // Trailing spaces are legal JSON whitespace, so the padding changes the size and not the
  // project. A text of 400 bytes would get 16776816 spaces.
  write_file(path, text + std::string(kLimit - text.size(), ' '));
  expect_ok(call("open_project", {{"path", path}}), encode_project_wire(sample()));

  write_file(path, text + std::string(kLimit + 1 - text.size(), ' '));
  expect_error(call("open_project", {{"path", path}}), "Project exceeds 16 MiB");
  expect_error(call("open_project", {{"path", "p.quiltbox"}}), "Project path must be absolute");
  expect_error(call("open_project", {{"path", (tmp / "none").string()}}),
               "Cannot open project: No such file or directory");
}

TEST_F(StorageCli, SaveProjectWritesTheFileFormUpToTheLimit) {
  TempDir tmp;
  std::string path = (tmp / "p.quiltbox").string();
  json project = json::parse(encode_project_wire(sample()));
  expect_ok(call("save_project", {{"path", path}, {"project", project}}), "null");
  EXPECT_EQ(read_file(path), encode_project_file(sample()));

  Project big = sample();
  // With the name emptied, the encoded size counts everything else, and the name then fills the
  // rest. If the rest took 500 bytes, the name would get 16776716 letters; 'n' needs no escaping,
  // so each adds one byte.
  big.assets[0].name.clear();
  big.assets[0].name.assign(kLimit - encode_project_file(big).size(), 'n');
  expect_ok(call("save_project", {{"path", path}, {"project", json::parse(encode_project_wire(big))}}), "null");
  EXPECT_EQ(stdfs::file_size(path), kLimit);
  expect_ok(call("open_project", {{"path", path}}), encode_project_wire(big));

  big.assets[0].name += 'n';
  expect_error(call("save_project", {{"path", path}, {"project", json::parse(encode_project_wire(big))}}),
               "Project exceeds 16 MiB");
  // The refused save must leave the previous file in place, still at the limit and not one byte
  // over.
  EXPECT_EQ(stdfs::file_size(path), kLimit);

  stdfs::create_directory(tmp / "Media");
  expect_error(call("save_project", {{"path", (tmp / "Media" / "p.quiltbox").string()}, {"project", project}}),
               "Cannot save a project inside a Media folder");
  // This path begins with Media/ but climbs back out and names the project file itself.
  project["assets"][0]["path"] = "Media/../p.quiltbox";
  expect_error(call("save_project", {{"path", path}, {"project", project}}), "Invalid or duplicate project asset");
}

TEST_F(StorageCli, SaveProjectAsCopiesPhotosIntoTheNewFolder) {
  TempDir old_dir, new_dir, clash_dir;
  std::string old_path = (old_dir / "old.quiltbox").string();
  stdfs::create_directory(old_dir / "Media");
  write_file(old_dir / "Media" / "a1.jpg", "photo");
  ASSERT_TRUE(write(old_path, sample()).has_value());
  json project = json::parse(encode_project_wire(sample()));

  std::string new_path = (new_dir / "new.quiltbox").string();
  expect_ok(call("save_project_as", {{"oldPath", old_path}, {"newPath", new_path}, {"project", project}}), "null");
  EXPECT_EQ(read_file(new_dir / "Media" / "a1.jpg"), "photo");
  EXPECT_EQ(read_file(new_path), encode_project_file(sample()));

  stdfs::create_directory(clash_dir / "Media");
  write_file(clash_dir / "Media" / "a1.jpg", "another photo");
  std::string clash_path = (clash_dir / "new.quiltbox").string();
  expect_error(call("save_project_as", {{"oldPath", old_path}, {"newPath", clash_path}, {"project", project}}),
               "Media filename conflict: " + (clash_dir / "Media" / "a1.jpg").string());
  // A conflict over a photo must be found before the project file is written.
  EXPECT_FALSE(stdfs::exists(clash_path));

  // The link leads to a regular file with the right content, so the link itself is the reason for
  // refusal. The target folder still holds the conflicting photo, yet the expected message is
  // about the source, which fixes the order of the two checks.
  stdfs::remove(old_dir / "Media" / "a1.jpg");
  stdfs::create_symlink(new_dir / "Media" / "a1.jpg", old_dir / "Media" / "a1.jpg");
  expect_error(call("save_project_as", {{"oldPath", old_path}, {"newPath", (clash_dir / "x").string()}, {"project", project}}),
               "Media is not a regular file: Media/a1.jpg");
}

}  // namespace
}  // namespace qb
