// quiltbox-cli run as a separate process, the way a script would use it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "app/dispatch_test_support.h"
#include "document/json_text.h"
#include "document/project_json.h"
#include "export/export.h"
#include "export/test_support.h"
#include "media/import.h"
#include "media/test_samples.h"
#include "storage/project_io.h"

extern char** environ;

namespace qb {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::read_file;

struct CliRun {
  int status = -1;
  std::string out, err;
};

// Runs the tool with `args`, feeding `input` on standard input, in `cwd`.
CliRun run_cli(const std::vector<std::string>& args, const std::string& input = "",
            const std::filesystem::path& cwd = "/") {
  TempDir io;
  std::ofstream(io / "in", std::ios::binary) << input;
  const std::string binary = QB_BINARY_DIR "/quiltbox-cli";
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (io / "in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  CliRun run;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = read_file(io / "out");
  run.err = read_file(io / "err");
  return run;
}

// The lines the tool must print for a call the page would make, worked out
// in this process through the dispatcher itself.
std::string expected_lines(std::string_view command, const std::string& page_args) {
  std::string lines;
  const ChannelResolver channels = [&](const json&) -> Result<ChannelSend> {
    return ChannelSend([&](const std::string& message) -> Result<void> {
      lines += "{\"progress\":" + message + "}\n";
      return {};
    });
  };
  auto prepared = prepare_call(command, page_args, channels);
  auto answer = prepared ? run_prepared(*prepared) : Result<std::string>(std::unexpected(prepared.error()));
  return lines + (answer ? "{\"ok\":" + *answer + "}\n" : "{\"error\":" + json_string(answer.error()) + "}\n");
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(QB_BINARY_DIR "/quiltbox-cli")) << "build quiltbox-cli first";
  }
};

TEST_F(Cli, CallPrintsOneJsonLine) {
  const CliRun target = run_cli({"call", "update_target"});
  EXPECT_EQ(target.status, 0);
  EXPECT_EQ(target.out, "{\"ok\":{\"platform\":\"linux\",\"arch\":\"x86_64\"}}\n");
  EXPECT_EQ(target.err, "");

  const CliRun logical = run_cli({"call", "drag_positions_are_logical", "-"}, " {} ");
  EXPECT_EQ(logical.out, "{\"ok\":true}\n");

  const CliRun unknown = run_cli({"call", "nope"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "{\"error\":\"Command nope not found\"}\n");

  const CliRun bad = run_cli({"call", "open_project", "-"}, R"({"path":5})");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "{\"error\":\"invalid args `path` for command `open_project`: "
                     "invalid type: integer `5`, expected a string\"}\n");
}

TEST_F(Cli, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"call"},
      {"call", "update_target", "{}", "extra"},
      {"import", "p.quiltbox"},
      {"export", "p.quiltbox"},
      {"export", "p.quiltbox", "o.png", "--dpi", "high"},
      {"export", "p.quiltbox", "o.png", "--layout"},
      {"info", "p.quiltbox", "--colour", "red"},
      {"info", "p.quiltbox", "--dpi", "70000"},
  };
  for (const auto& args : cases) {
    const CliRun run = run_cli(args);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(run.out, "");
    // The command's own usage when the command is known, the whole one otherwise.
    const bool known = !args.empty() && args[0] != "frobnicate";
    EXPECT_NE(run.err.find("usage: quiltbox-cli " + (known ? args[0] + " " : std::string("call COMMAND [ARGS]"))),
              std::string::npos)
        << run.err;
  }
}

// Every value is checked before the project is even opened (it does not
// exist here), and the first line names the option at fault.
TEST_F(Cli, UsageErrorsNameTheOption) {
  const struct {
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {{"export", "p.quiltbox", "o.png", "--dpi", "70000"}, "--dpi must be a whole number from 1 to 600, not \"70000\""},
      {{"export", "p.quiltbox", "o.png", "--dpi=0"}, "--dpi must be a whole number from 1 to 600, not \"0\""},
      {{"export", "p.quiltbox", "o.png", "--dpi=601"}, "--dpi must be a whole number from 1 to 600, not \"601\""},
      {{"export", "p.quiltbox", "o.png", "--dpi", "300.5"}, "--dpi must be a whole number from 1 to 600, not \"300.5\""},
      {{"export", "p.quiltbox", "o.png", "--dpi", "-3"}, "--dpi must be a whole number from 1 to 600, not \"-3\""},
      {{"info", "p.quiltbox", "--dpi="}, "--dpi must be a whole number from 1 to 600, not \"\""},
      {{"export", "p.quiltbox", "o.png", "--dpi"}, "--dpi needs a value"},
      {{"import", "p.quiltbox", "x.jpg", "--dpi", "3"}, "unknown option --dpi"},
      {{"import", "p.quiltbox", "-x", "y.jpg"}, "unknown option -x"},
      {{"info", "p.quiltbox", "--layout=L1"}, "unknown option --layout"},
      {{"call", "--pretty", "update_target"}, "unknown option --pretty"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"import", "p.quiltbox"}, "import needs a PROJECT and at least one PHOTO"},
  };
  for (const auto& c : cases) {
    const CliRun run = run_cli(c.args);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "quiltbox-cli: " + c.problem) << ::testing::PrintToString(c.args);
  }
}

TEST_F(Cli, VersionAndHelp) {
  for (const std::string flag : {"--version", "-V"}) {
    const CliRun run = run_cli({flag});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "quiltbox-cli 1.0.0\n");
    EXPECT_EQ(run.err, "");
  }
  const struct {
    std::vector<std::string> args;
    std::string starts;
  } helps[] = {
      {{"--help"}, "usage: quiltbox-cli call COMMAND [ARGS]\n       quiltbox-cli new PROJECT "},
      {{"call", "-h"}, "usage: quiltbox-cli call COMMAND [ARGS]\n\n"},
      {{"new", "--help"}, "usage: quiltbox-cli new PROJECT [--pieces N]"},
      {{"add-layout", "--help"}, "usage: quiltbox-cli add-layout PROJECT NAME"},
      {{"generate", "--help"}, "usage: quiltbox-cli generate PROJECT"},
      {{"place", "--help"}, "usage: quiltbox-cli place PROJECT [--layout NAME|ID] --slot ID PHOTO\n"
                            "       quiltbox-cli place PROJECT [--layout NAME|ID] --swap ID ID\n"},
      {{"import", "--help"}, "usage: quiltbox-cli import PROJECT PATH... [--skip-bad]\n"},
      {{"export", "--help"}, "usage: quiltbox-cli export PROJECT OUTPUT "},
      {{"info", "-h"}, "usage: quiltbox-cli info PROJECT"},
      {{"check", "--help"}, "usage: quiltbox-cli check PROJECT"},
  };
  for (const auto& h : helps) {
    const CliRun run = run_cli(h.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with(h.starts)) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

// "--opt=value" is the same as "--opt value", and after "--" an argument that
// looks like an option is a file.
TEST_F(Cli, OptionsTakeTheirValueEitherWayAndDoubleDashEndsThem) {
  TempDir dir;
  ASSERT_TRUE(write((dir / "p.quiltbox").string(), testing::one_layout_project()));
  const CliRun spaced = run_cli({"info", "p.quiltbox", "--dpi", "150"}, "", dir.path());
  const CliRun joined = run_cli({"info", "--dpi=150", "p.quiltbox"}, "", dir.path());
  EXPECT_EQ(spaced.status, 0) << spaced.err;
  EXPECT_EQ(joined.out, spaced.out);
  EXPECT_NE(joined.out.find("at 150 DPI"), std::string::npos);

  ASSERT_TRUE(write((dir / "--odd.quiltbox").string(), testing::one_layout_project()));
  const CliRun odd = run_cli({"info", "--", "--odd.quiltbox"}, "", dir.path());
  EXPECT_EQ(odd.status, 0) << odd.err;
  EXPECT_TRUE(odd.out.starts_with((dir / "--odd.quiltbox").string() + "\n"));
}

// Each failure names the file it is about once: by its path when the core's
// message names none, and never by both its name and its path.
TEST_F(Cli, FailuresNameTheirFileOnce) {
  TempDir dir;
  const std::string path = (dir / "p.quiltbox").string();
  ASSERT_TRUE(write(path, testing::one_layout_project()));
  std::ofstream(dir / "broken.quiltbox") << "{";
  std::ofstream(dir / "fake.jpg") << "junk";
  const std::string missing = (dir / "none.quiltbox").string();
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"info", missing}, missing + ": " + read(missing).error()},
      {{"info", (dir / "broken.quiltbox").string()},
       (dir / "broken.quiltbox").string() + ": " + read((dir / "broken.quiltbox").string()).error()},
      {{"export", path, (dir / "out.gif").string()}, (dir / "out.gif").string() + ": Export must be PNG or JPEG"},
      {{"export", path, (dir / "no" / "out.png").string()},
       (dir / "no" / "out.png").string() + ": Cannot access export folder: No such file or directory"},
      {{"export", path, "out.png", "--layout", "zzz"}, path + ": No layout with the id or name \"zzz\""},
      {{"import", path, (dir / "fake.jpg").string()},
       "Unsupported image " + (dir / "fake.jpg").string() + ": Not a JPEG file: starts with 0x6a 0x75"},
      {{"import", path, "gone.jpg"}, "Cannot inspect gone.jpg: No such file or directory"},
  };
  for (const auto& c : cases) {
    const CliRun run = run_cli(c.args, "", dir.path());
    EXPECT_EQ(run.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err, "quiltbox-cli: " + c.err + "\n");
  }
}

// An import needs a channel: the tool brings its own, whether or not the
// arguments name one, and prints what the dispatcher reports, in order.
TEST_F(Cli, ChannelCommandsGetTheToolsChannel) {
  TempDir mine, twin;
  const Project project = testing::one_layout_project();
  const std::string photo = test::sample("orient-1.jpg").string();
  auto args_in = [&](const TempDir& dir) {
    const std::string path = (dir / "p.quiltbox").string();
    EXPECT_TRUE(write(path, project));
    return json{{"path", path}, {"project", json::parse(encode_project_wire(project))}, {"sources", {photo}}};
  };
  json page_args = args_in(twin);
  page_args["onProgress"] = 17;
  const std::string expected = expected_lines("import_images", page_args.dump());

  const CliRun run = run_cli({"call", "import_images", "-"}, args_in(mine).dump());
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.status, expected.find("{\"ok\":") != std::string::npos ? 0 : 1);
  EXPECT_EQ(read_file(mine / "p.quiltbox"), read_file(twin / "p.quiltbox"));
}

TEST_F(Cli, InfoListsLayoutsWithTheirSizes) {
  TempDir dir;
  Project project = testing::one_layout_project();
  project.layouts.push_back({"L2", "Wide \"one\"", 0, 120.5, 30.0, 0.0, "#000000", {}});
  ASSERT_TRUE(write((dir / "p.quiltbox").string(), project));
  auto size = [&](const Layout& l) {
    auto px = dimensions(l, 150);
    return px ? std::to_string(px->first) + " x " + std::to_string(px->second) + " px at 150 DPI" : px.error();
  };
  // A relative project path is taken from the working folder.
  const CliRun run = run_cli({"info", "p.quiltbox", "--dpi", "150"}, "", dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, (dir / "p.quiltbox").string() + "\n0 photos, 2 layouts\n" +
                         "  \"L1\"  \"Puzzle\"  1 slot  50.0 x 40.0 cm  " + size(project.layouts[0]) + "\n" +
                         "  \"L2\"  \"Wide \\\"one\\\"\"  0 slots  120.5 x 30.0 cm  " + size(project.layouts[1]) + "\n");

  const CliRun missing = run_cli({"info", (dir / "none.quiltbox").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "quiltbox-cli: " + (dir / "none.quiltbox").string() + ": " +
                            read((dir / "none.quiltbox").string()).error() + "\n");
}

TEST_F(Cli, ExportChoosesTheLayoutByIdOrName) {
  TempDir dir;
  const Project project = testing::one_layout_project();
  const std::string path = (dir / "p.quiltbox").string();
  ASSERT_TRUE(write(path, project));

  const CliRun unknown = run_cli({"export", path, "out.png", "--layout", "zzz"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "quiltbox-cli: " + path + ": No layout with the id or name \"zzz\"\n");

  // By name, at the default 300 DPI, into a path relative to the working folder.
  const auto direct = export_with_progress(path, project, "L1", (dir / "direct.png").string(), 300,
                                           [](const ExportProgress&) -> Result<void> { return {}; });
  const CliRun run = run_cli({"export", path, "out.png", "--layout", "Puzzle"}, "", dir.path());
  if (direct) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Exported layout \"Puzzle\" to " + (dir / "out.png").string() + "\n");
    EXPECT_EQ(read_file(dir / "out.png"), read_file(dir / "direct.png"));
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "quiltbox-cli: " + direct.error() + "\n");
  }
}

TEST_F(Cli, InfoAndCheckReportPrintResolutionAndPieces) {
  TempDir dir;
  const std::string path = (dir / "p.quiltbox").string();
  ASSERT_TRUE(write(path, testing::one_layout_project()));
  // An even light grey of 400 x 300 pixels stretched over a whole 50 x 40 cm puzzle.
  const std::string photo = (dir / "grey.png").string();
  testing::write_png(photo, 400, 300, PNG_COLOR_TYPE_GRAY, 8, std::vector<std::uint8_t>(400 * 300, 200));
  auto project = read(path);
  ASSERT_TRUE(project);
  auto imported = import_with_progress(path, *project, {photo}, ImportTarget{"L1", "s1"},
                                       [](std::uint64_t, std::uint64_t, std::string_view) -> Result<void> { return {}; });
  ASSERT_TRUE(imported) << imported.error();

  const CliRun info = run_cli({"info", path});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("\n    19 DPI  slot 1  \"grey.png\"  below 100 DPI: will print visibly soft\n"),
            std::string::npos)
      << info.out;

  const CliRun check = run_cli({"check", path, "--layout", "Puzzle"});
  EXPECT_EQ(check.status, 0) << check.err;
  // The 23 x 18 pieces inside the dark border band are flat; the 86 of the
  // band look alike, the four corners too (each is another one turned).
  EXPECT_TRUE(check.out.starts_with("Layout \"Puzzle\": 25 x 20 pieces\n"
                                    "83 % of pieces are nearly flat; 17 % look alike\n"
                                    "Nearly flat (row,column): 2,2 2,3 "))
      << check.out;
  EXPECT_EQ(run_cli({"check", path, "--layout=zzz"}).err,
            "quiltbox-cli: " + path + ": No layout with the id or name \"zzz\"\n");
  EXPECT_EQ(run_cli({"check"}).status, 2);
}

}  // namespace
}  // namespace qb
