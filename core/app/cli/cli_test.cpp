// quiltbox-cli run as a separate process, the way a script would use it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "app/dispatch_test_support.h"
#include "document/json_text.h"
#include "document/project_json.h"
#include "export/export.h"
#include "export/test_support.h"
#include "layout/generate.h"
#include "media/import.h"
#include "media/test_samples.h"
#include "storage/project_io.h"

// Starts quiltbox-cli as a child process and checks its exit status, its two output streams and
// the files it leaves. Expected answers are either literal text or worked out in this process by
// calling the same core functions on a twin project or a second output path, so the tool and the
// core must agree to the byte. Most tests write a project into a temporary folder, run one or more
// commands on it and read the project back from disk, which is the one place where a command's
// effect reaches the next. The exit statuses follow one scheme: 0 for success, 1 for work that
// failed, 2 for a command line that makes no sense.
extern char** environ;

namespace qb {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::read_file;

// What one run left behind. The status stays -1 when the tool could not be spawned or was ended by
// a signal, so neither case can pass for one of the tool's own statuses 0, 1 and 2.
struct CliRun {
  int status = -1;
  std::string out, err;
};

// Runs the tool with `args`, feeding `input` on standard input, in `cwd`.
CliRun run_cli(const std::vector<std::string>& args, const std::string& input = "",
            const std::filesystem::path& cwd = "/") {
  // The three streams are files rather than pipes: a long output, such as an image on standard
  // output, cannot fill a pipe and block the child while this process sits in waitpid. The folder
  // has to live until both outputs are read back.
  TempDir io;
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the child opens it. With the default empty input the child meets end of file at its
  // first read.
  std::ofstream(io / "in", std::ios::binary) << input;
  const std::string binary = QB_BINARY_DIR "/quiltbox-cli";
  // posix_spawn wants pointers to mutable characters, hence the casts. The pointers borrow from
  // `binary` and `args`, which both outlive the call.
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // The array has no length of its own for the child; the null pointer marks its end.
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child in the order they are added, so the three streams are opened
  // before the change of folder below.
  posix_spawn_file_actions_addopen(&actions, 0, (io / "in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The working folder decides where a relative argument leads: with the default "/", the
  // "p.quiltbox" of the usage tests means /p.quiltbox. The program is started after this change,
  // so a relative QB_BINARY_DIR would be looked up from `cwd` as well.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  CliRun run;
  // posix_spawn returns an error number rather than setting errno, so 0 means the child exists and
  // there is something to wait for.
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit code can be taken from `status` only after a normal exit; a child killed by a
    // signal gives -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // Read after waitpid has returned, when the child can write nothing more.
  run.out = read_file(io / "out");
  run.err = read_file(io / "err");
  return run;
}

// The lines the tool must print for a call the page would make, worked out
// in this process through the dispatcher itself.
std::string expected_lines(std::string_view command, const std::string& page_args) {
  // Gathers the progress lines in the order they are sent. The lambdas below hold it by reference,
  // so the call has to run to its end inside this function.
  std::string lines;
  // The resolver ignores the JSON value that names the channel, so whatever the arguments give as
  // one ends up in `lines`.
  const ChannelResolver channels = [&](const json&) -> Result<ChannelSend> {
    return ChannelSend([&](const std::string& message) -> Result<void> {
      lines += "{\"progress\":" + message + "}\n";
      return {};
    });
  };
  auto prepared = prepare_call(command, page_args, channels);
  // A failure to prepare is put into the same kind of result as a failure to run, so both come out
  // as an error line. A call that sends two messages and succeeds yields two progress lines
  // followed by one ok line.
  auto answer = prepared ? run_prepared(*prepared) : Result<std::string>(std::unexpected(prepared.error()));
  return lines + (answer ? "{\"ok\":" + *answer + "}\n" : "{\"error\":" + json_string(answer.error()) + "}\n");
}

// Checks that the tool has been built. A fatal failure in SetUp keeps the test body from running,
// so a missing binary is reported once with its remedy instead of as a row of statuses of -1.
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

  // A "-" in place of the arguments makes the tool read them from standard input; the blanks
  // around the braces show that whitespace around the JSON is accepted.
  const CliRun logical = run_cli({"call", "drag_positions_are_logical", "-"}, " {} ");
  EXPECT_EQ(logical.out, "{\"ok\":true}\n");

  // For `call`, a failure is an answer too: it goes to standard output as a JSON line and the
  // status is 1. The other commands report their failures on standard error.
  const CliRun unknown = run_cli({"call", "nope"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "{\"error\":\"Command nope not found\"}\n");

  const CliRun bad = run_cli({"call", "open_project", "-"}, R"({"path":5})");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "{\"error\":\"invalid args `path` for command `open_project`: "
                     "invalid type: integer `5`, expected a string\"}\n");
}

TEST_F(Cli, UsageErrorsExitWithTwo) {
  // These range from no command at all, through an unknown one, to known commands with arguments
  // missing, left over or out of range. The files named do not exist, so a status of 1 instead of
  // 2 would mean the tool went on to open them.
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
    // For {"import", "p.quiltbox"} this looks for "usage: quiltbox-cli import ", where the
    // trailing blank makes sure the whole name matched. For no arguments or "frobnicate" it looks
    // for the `call` line. `args[0]` is read only when `known` has shown that there is one.
    EXPECT_NE(run.err.find("usage: quiltbox-cli " + (known ? args[0] + " " : std::string("call COMMAND [ARGS]"))),
              std::string::npos)
        << run.err;
  }
}

// Every value is checked before the project is even opened (it does not
// exist here), and the first line names the option at fault.
TEST_F(Cli, UsageErrorsNameTheOption) {
  // The values for --dpi sit just outside both ends of the range, 0 and 601, and add a fraction, a
  // negative number and an empty value. An option that another command knows, such as --cmyk given
  // to info, counts as unknown here.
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
      {{"export", "p.quiltbox", "o.pdf", "--cmyk=yes"}, "--cmyk takes no value"},
      {{"info", "p.quiltbox", "--cmyk"}, "unknown option --cmyk"},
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
    // Compares the text before the first newline, so the usage that follows the problem does not
    // matter here. If there were no newline, find would give npos and substr the whole text.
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
  // Help that was asked for goes to standard output with status 0, whereas the same usage after a
  // mistake goes to standard error with status 2.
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
    // Compares just the beginning, so the explanations further down can change freely. The blank
    // line expected after the usage of `call -h` shows that a command's help stops at its own
    // usage, where --help goes on with `new`.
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
  // This run also puts the option ahead of the project, so it checks that the order of options and
  // files does not matter.
  const CliRun joined = run_cli({"info", "--dpi=150", "p.quiltbox"}, "", dir.path());
  EXPECT_EQ(spaced.status, 0) << spaced.err;
  EXPECT_EQ(joined.out, spaced.out);
  // Two runs that both ignored the option would print the same text as well; finding 150 in it
  // shows that the value was used.
  EXPECT_NE(joined.out.find("at 150 DPI"), std::string::npos);

  ASSERT_TRUE(write((dir / "--odd.quiltbox").string(), testing::one_layout_project()));
  const CliRun odd = run_cli({"info", "--", "--odd.quiltbox"}, "", dir.path());
  EXPECT_EQ(odd.status, 0) << odd.err;
  // The relative name was given, yet the first line of the output is the full path.
  EXPECT_TRUE(odd.out.starts_with((dir / "--odd.quiltbox").string() + "\n"));
}

// Each failure names the file it is about once: by its path when the core's
// message names none, and never by both its name and its path.
TEST_F(Cli, FailuresNameTheirFileOnce) {
  TempDir dir;
  const std::string path = (dir / "p.quiltbox").string();
  ASSERT_TRUE(write(path, testing::one_layout_project()));
  std::ofstream(dir / "broken.quiltbox") << "{";
  // The text of the last but one message comes from here: "junk" begins with the letters j and u,
  // which are the bytes 0x6a and 0x75.
  std::ofstream(dir / "fake.jpg") << "junk";
  const std::string missing = (dir / "none.quiltbox").string();
  // Where the wording belongs to the core, the expected text is taken from `read` in this process,
  // so the two cannot drift apart. The messages for fake.jpg and gone.jpg already name their file
  // and therefore get no path in front.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"info", missing}, missing + ": " + read(missing).error()},
      {{"info", (dir / "broken.quiltbox").string()},
       (dir / "broken.quiltbox").string() + ": " + read((dir / "broken.quiltbox").string()).error()},
      {{"export", path, (dir / "out.gif").string()}, (dir / "out.gif").string() + ": Export must be PNG, JPEG, PDF or TIFF"},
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
    // Comparing the whole of standard error, newline included, is what rules out a second mention
    // of the file or a usage text after the message.
    EXPECT_EQ(run.err, "quiltbox-cli: " + c.err + "\n");
  }
}

// An import needs a channel: the tool brings its own, whether or not the
// arguments name one, and prints what the dispatcher reports, in order.
TEST_F(Cli, ChannelCommandsGetTheToolsChannel) {
  // An import changes the project on disk, so the in-process call and the tool each need a folder
  // of their own. Both start from the same project and photo, and the arguments differ in the path
  // and in the channel.
  TempDir mine, twin;
  const Project project = testing::one_layout_project();
  const std::string photo = test::sample("orient-1.jpg").string();
  auto args_in = [&](const TempDir& dir) {
    const std::string path = (dir / "p.quiltbox").string();
    // An ASSERT would return from the lambda without a value, which does not compile in one that
    // returns JSON, so a failed write is recorded and the lambda goes on.
    EXPECT_TRUE(write(path, project));
    return json{{"path", path}, {"project", json::parse(encode_project_wire(project))}, {"sources", {photo}}};
  };
  json page_args = args_in(twin);
  // Only the arguments for the in-process call name a channel. The resolver in expected_lines
  // ignores the value, and the tool's own run below has to manage without any.
  page_args["onProgress"] = 17;
  const std::string expected = expected_lines("import_images", page_args.dump());

  const CliRun run = run_cli({"call", "import_images", "-"}, args_in(mine).dump());
  EXPECT_EQ(run.out, expected);
  // The status is derived from the expected answer: 0 if it holds an ok line, 1 if not. The test
  // thus demands agreement with the dispatcher and does not itself decide that the import
  // succeeds.
  EXPECT_EQ(run.status, expected.find("{\"ok\":") != std::string::npos ? 0 : 1);
  EXPECT_EQ(read_file(mine / "p.quiltbox"), read_file(twin / "p.quiltbox"));
}

TEST_F(Cli, InfoListsLayoutsWithTheirSizes) {
  TempDir dir;
  Project project = testing::one_layout_project();
  // The second layout covers what the first does not: quotes in the name, which must be printed
  // with backslashes, a size with a fraction, and no slots, which must read "0 slots" beside the
  // first one's "1 slot".
  project.layouts.push_back({"L2", "Wide \"one\"", 0, 120.5, 30.0, 0.0, "#000000", {}});
  ASSERT_TRUE(write((dir / "p.quiltbox").string(), project));
  // Asks the core for the pixel size rather than repeating its rounding here. If the core refuses
  // a size, its error text is expected in the same place.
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

  // This run has "/" as its working folder, but the layout is looked up before any output is made,
  // so the complaint is about the project and not about out.png.
  const CliRun unknown = run_cli({"export", path, "out.png", "--layout", "zzz"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "quiltbox-cli: " + path + ": No layout with the id or name \"zzz\"\n");

  // By name, at the default 300 DPI, into a path relative to the working folder.
  const auto direct = export_with_progress(path, project, "L1", (dir / "direct.png").string(), 300,
                                           [](const ExportProgress&) -> Result<void> { return {}; });
  const CliRun run = run_cli({"export", path, "out.png", "--layout", "Puzzle"}, "", dir.path());
  // Either outcome of the direct export is accepted, provided the tool has the same one: the same
  // bytes in the file, or the same error text with status 1.
  if (direct) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Exported layout \"Puzzle\" to " + (dir / "out.png").string() + "\n");
    EXPECT_EQ(read_file(dir / "out.png"), read_file(dir / "direct.png"));
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "quiltbox-cli: " + direct.error() + "\n");
  }
}

// --cmyk and --lossless reach the export as its options; the extension picks the format.
TEST_F(Cli, ExportTakesThePrintOptions) {
  TempDir dir;
  const Project project = testing::one_layout_project();
  const std::string path = (dir / "p.quiltbox").string();
  ASSERT_TRUE(write(path, project));
  ExportOptions cmyk;
  cmyk.cmyk = true;
  const auto none = [](const ExportProgress&) -> Result<void> { return {}; };
  // At 20 DPI the 50 x 40 cm layout is roughly 394 x 315 pixels, against about 5906 x 4724 at the
  // default 300, so the several exports of this test stay small.
  ASSERT_TRUE(export_with_progress(path, project, "L1", (dir / "direct.tif").string(), 20, none, cmyk));
  const CliRun run = run_cli({"export", path, "out.tif", "--cmyk", "--dpi=20"}, "", dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(dir / "out.tif"), read_file(dir / "direct.tif"));
  // With "-" the image goes to standard output. There is no extension to pick a format from, so
  // --format has to name it.
  const CliRun piped = run_cli({"export", path, "-", "--format", "tiff", "--cmyk", "--dpi=20"}, "", dir.path());
  EXPECT_EQ(piped.status, 0) << piped.err;
  // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two binary images into
  // the test log, as EXPECT_EQ would.
  EXPECT_TRUE(piped.out == read_file(dir / "direct.tif"));

  ExportOptions lossless;
  lossless.lossless = true;
  ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  // SOURCE_DATE_EPOCH fixes the time for programs that stamp their output. It is set before both
  // exports, and the tool inherits it through `environ`, so the two PDFs can be compared byte for
  // byte. It is removed afterwards so that later tests in this process do not see it.
  ASSERT_TRUE(export_with_progress(path, project, "L1", (dir / "direct.pdf").string(), 20, none, lossless));
  const CliRun pdf = run_cli({"export", path, "out.pdf", "--lossless", "--dpi", "20"}, "", dir.path());
  ::unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_EQ(pdf.status, 0) << pdf.err;
  EXPECT_EQ(read_file(dir / "out.pdf"), read_file(dir / "direct.pdf"));

  const CliRun png = run_cli({"export", path, "out.png", "--cmyk"}, "", dir.path());
  EXPECT_EQ(png.status, 1);
  EXPECT_EQ(png.err, "quiltbox-cli: " + (dir / "out.png").string() + ": CMYK export must be PDF or TIFF\n");
  // The refusal must come before the output is created, or an unusable file would stay behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
}

TEST_F(Cli, InfoAndCheckReportPrintResolutionAndPieces) {
  TempDir dir;
  const std::string path = (dir / "p.quiltbox").string();
  ASSERT_TRUE(write(path, testing::one_layout_project()));
  // An even light grey of 400 x 300 pixels stretched over a whole 50 x 40 cm puzzle.
  const std::string photo = (dir / "grey.png").string();
  // One channel of 8 bits makes one byte per pixel, so the buffer holds 400 * 300 bytes, each with
  // the value 200.
  testing::write_png(photo, 400, 300, PNG_COLOR_TYPE_GRAY, 8, std::vector<std::uint8_t>(400 * 300, 200));
  auto project = read(path);
  ASSERT_TRUE(project);
  // The photo goes straight into slot s1 of layout L1. The import has to save the project as well,
  // because the runs of the tool below know nothing but the file.
  auto imported = import_with_progress(path, *project, {photo}, ImportTarget{"L1", "s1"},
                                       [](std::uint64_t, std::uint64_t, std::string_view) -> Result<void> { return {}; });
  ASSERT_TRUE(imported) << imported.error();

  const CliRun info = run_cli({"info", path});
  EXPECT_EQ(info.status, 0) << info.err;
  // The expected 19 follows from the sizes: 300 pixels over 40 cm (15.75 inches) are 19.05 DPI,
  // while 400 pixels over 50 cm (19.69 inches) are 20.3. The lower of the two is the one reported.
  EXPECT_NE(info.out.find("\n    19 DPI  slot 1  \"grey.png\"  below 100 DPI: will print visibly soft\n"),
            std::string::npos)
      << info.out;

  // The percentages below are shares of 25 x 20 = 500 pieces: 23 x 18 = 414 flat ones are 82.8 %,
  // printed as 83, and the remaining 86 are 17.2 %, printed as 17. Rows and columns count from 1
  // and the border takes the first of each, so the list of flat pieces begins at 2,2.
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

// Every new command's options are checked before anything is opened (the
// project does not exist here).
TEST_F(Cli, UsageErrorsOfTheBatchCommands) {
  // Some cases are close neighbours on purpose. "0x5" is a width of 0 and a height of 5, not a
  // hexadecimal number, and 0 is below the minimum. "--swap 1" lacks a value, while "--swap 1 2
  // x.jpg" has its two and one argument too many. The byte 0xff in an option name has to be
  // printed as U+FFFD.
  const struct {
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {{"new"}, "new needs one PROJECT"},
      {{"new", "p", "q"}, "new needs one PROJECT"},
      {{"new", "p", "--pieces", "7"}, "--pieces must be 49, 100, 200, 500, 1000 or 2000, not \"7\""},
      {{"new", "p", "--size", "0x5"}, "--size must be WIDTHxHEIGHT in cm, each from 1 to 200, not \"0x5\""},
      {{"new", "p", "--size=30"}, "--size must be WIDTHxHEIGHT in cm, each from 1 to 200, not \"30\""},
      {{"new", "p", "--border=101"}, "--border must be a number of mm from 0 to 100, not \"101\""},
      {{"new", "p", "--color", "red"}, "--color must be #RRGGBB, not \"red\""},
      {{"new", "p", "--dpi", "3"}, "unknown option --dpi"},
      {{"add-layout", "p"}, "add-layout needs a PROJECT and a NAME"},
      {{"add-layout", "p", "n", "--color=#12345g"}, "--color must be #RRGGBB, not \"#12345g\""},
      {{"generate"}, "generate needs one PROJECT"},
      {{"generate", "p", "--arrangement", "spiral"}, "--arrangement must be grid or mixed, not \"spiral\""},
      {{"generate", "p", "--photos"}, "--photos needs a value"},
      {{"generate", "p", "--slot", "1"}, "unknown option --slot"},
      {{"place", "p", "x.jpg"}, "place needs either --slot ID PHOTO or --swap ID ID"},
      {{"place", "p", "--slot", "1", "--swap", "1", "2"}, "place needs either --slot ID PHOTO or --swap ID ID"},
      {{"place", "p", "--swap", "1"}, "--swap needs 2 values"},
      {{"place", "p", "--swap", "1", "2", "x.jpg"}, "place --swap needs one PROJECT"},
      {{"place", "p", "--slot", "1"}, "place --slot needs a PROJECT and a PHOTO"},
      {{"import", "p", "x.jpg", "--skip-bad=yes"}, "--skip-bad takes no value"},
      {{"info", "p", "--json=1"}, "--json takes no value"},
      {{"info", "p", "--\xff"}, "unknown option --\xEF\xBF\xBD"},
      {{"export", "p", "out", "--all", "--format", "gif"}, "--format must be png, jpeg, pdf or tiff, not \"gif\""},
      {{"export", "p", "o.png", "--bleed", "6"}, "--bleed must be a number of mm from 0 to 5, not \"6\""},
      {{"export", "p", "o.png", "--bleed=-1"}, "--bleed must be a number of mm from 0 to 5, not \"-1\""},
      {{"export", "p", "-", "--all"}, "--all needs an OUTDIR, not -"},
      {{"export", "p", "out", "--all", "--layout", "L1"}, "--all and --layout do not go together"},
      {{"export", "p", "o.png", "--format", "png"},
       "--format goes with --all or - as OUTPUT; a file's extension gives its format"},
      {{"export", "p", "--all"}, "export --all needs a PROJECT and an OUTDIR"},
  };
  for (const auto& c : cases) {
    const CliRun run = run_cli(c.args);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "quiltbox-cli: " + c.problem) << ::testing::PrintToString(c.args);
    // Each case here starts with a known command, so `args[0]` exists and the usage shown must be
    // that command's own.
    EXPECT_NE(run.err.find("usage: quiltbox-cli " + c.args[0] + " "), std::string::npos) << run.err;
  }
}

// Gives the sizes in the order of `ids`, not in the order of the project, because the outer loop
// runs over the ids. An id that no asset has adds nothing, so the result can be shorter than the
// list passed in.
std::vector<PhotoShape> shapes_of(const Project& project, const std::vector<std::string>& ids) {
  std::vector<PhotoShape> shapes;
  for (const std::string& id : ids) {
    for (const Asset& a : project.assets) {
      if (a.id == id) shapes.push_back({static_cast<double>(a.width), static_cast<double>(a.height)});
    }
  }
  return shapes;
}

// A club's batch as a script would run it, from an empty folder to one image
// per layout, each step checked against the core's own result.
TEST_F(Cli, ABatchFromANewProjectToEveryLayoutExported) {
  TempDir dir;
  namespace stdfs = std::filesystem;
  const stdfs::path photos = dir / "photos";
  stdfs::create_directories(photos / "sub");
  // Files in a subfolder are to be imported, files in a hidden folder are not. Like notes.txt, the
  // photo in here must not even be counted among the skipped ones, which is why the import below
  // reports one skipped file and not three.
  stdfs::create_directories(photos / ".hidden");
  stdfs::copy_file(test::sample("orient-1.jpg"), photos / "b.jpg");
  stdfs::copy_file(test::sample("rgba.png"), photos / "sub" / "a.png");
  stdfs::copy_file(test::sample("orient-3.jpg"), photos / ".hidden" / "c.jpg");
  // The first 200 bytes of a good JPEG: the file starts like a photo and then breaks off, so it is
  // taken up as one and fails while being read.
  std::ofstream(photos / "broken.jpg", std::ios::binary) << read_file(test::sample("orient-1.jpg")).substr(0, 200);
  std::ofstream(photos / "notes.txt") << "not a photo";
  // The Album folder does not exist yet; `new` has to create it along with the project.
  const std::string project = (dir / "Album" / "album.quiltbox").string();

  const CliRun made = run_cli({"new", project, "--pieces", "100", "--border=3", "--color", "#112233"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "Created " + project + " with layout \"Layout 1\"\n");
  auto opened = read(project);
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_EQ(opened->layouts.size(), 1u);
  // Refers into `opened`, so it may be used only until `opened` is read again further down.
  const Layout& first = opened->layouts[0];
  // No --size was given: the 49 x 36 cm come from asking for 100 pieces. The border and its colour
  // are the values passed on the command line.
  EXPECT_EQ(std::tie(first.name, first.pieces, first.width_cm, first.height_cm, first.border_mm, first.border_color),
            std::make_tuple(std::string("Layout 1"), 100u, 49.0, 36.0, 3.0, std::string("#112233")));
  EXPECT_EQ(run_cli({"new", project}).err, "quiltbox-cli: " + project + ": A file of that name already exists\n");

  // Atomic unless told: the broken photo stops the import and nothing changes.
  const std::string before = read_file(project);
  const CliRun atomic = run_cli({"import", project, photos.string()});
  EXPECT_EQ(atomic.status, 1);
  EXPECT_NE(atomic.err.find((photos / "broken.jpg").string()), std::string::npos) << atomic.err;
  EXPECT_EQ(read_file(project), before);
  EXPECT_FALSE(stdfs::exists(dir / "Album" / "Media" / ".tmp")) << "no staging left";

  // The good photos are imported, but the status is still 1, so a script can tell that something
  // was left out. The skipped file is named on standard error and the totals go to standard
  // output.
  const CliRun skipping = run_cli({"import", project, photos.string(), "--skip-bad"});
  EXPECT_EQ(skipping.status, 1);
  EXPECT_EQ(skipping.err, "quiltbox-cli: skipped Unsupported image " + (photos / "broken.jpg").string() +
                              ": Premature end of JPEG file\n");
  EXPECT_EQ(skipping.out, "Imported 2 photos into " + project +
                              ": 2 new, 2 photos in the project\nSkipped 1 file that could not be imported\n");
  opened = read(project);
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->assets.size(), 2u);
  // In name order: photos/b.jpg before photos/sub/a.png.
  EXPECT_EQ(opened->assets[0].name, "b.jpg");
  EXPECT_EQ(opened->assets[1].name, "a.png");
  // Copies, not references: `opened` is replaced several times below while these ids stay in use.
  const std::string b = opened->assets[0].id, a = opened->assets[1].id;

  ASSERT_EQ(run_cli({"generate", project}).status, 0);
  ASSERT_EQ(run_cli({"add-layout", project, "Tiles: 2/3", "--size", "30x20"}).status, 0);
  // One photo is chosen by its name and the other by its id, in the reverse of the project's
  // order, to set up the check of the order below.
  const CliRun mixed = run_cli({"generate", project, "--layout", "Tiles: 2/3", "--arrangement=mixed", "--photos",
                                "a.png", "--photos", b});
  EXPECT_EQ(mixed.out, "Generated 2 photo slots in layout \"Tiles: 2/3\"\n");
  opened = read(project);
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->layouts.size(), 2u);
  // Photos in the project's order whatever order they were named in.
  const auto expect_cells = [&](const Layout& layout, const std::vector<CellRect>& cells) {
    ASSERT_EQ(layout.slots.size(), cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const Slot& s = layout.slots[i];
      EXPECT_EQ((CellRect{s.x, s.y, s.w, s.h}), cells[i]) << layout.name << " slot " << i;
    }
  };
  // This layout was generated without --photos, so it must hold both of the project's photos. 49
  // and 36 are its width and height in cm.
  expect_cells(opened->layouts[0], grid_rects(shapes_of(*opened, {b, a}), 49, 36));
  expect_cells(opened->layouts[1], mixed_tile_rects(shapes_of(*opened, {b, a}), 30, 20));
  EXPECT_EQ(opened->layouts[1].slots[0].asset_id, b);
  // A selection that matches no photo is an error and does not fall back to using every photo.
  EXPECT_EQ(run_cli({"generate", project, "--layout", "Tiles: 2/3", "--photos", "unused"}).err,
            "quiltbox-cli: " + project + ": No photos to place\n");

  ASSERT_EQ(run_cli({"place", project, "--swap", "1", "2"}).status, 0);
  // Taken from the project as it was read before the swap. That is still right because the swap
  // exchanges photos in the first layout and leaves the slots of this one alone.
  const std::string tiles_slot = opened->layouts[1].slots[1].id;
  // The first slot of this layout already holds b.jpg, so afterwards both do: a photo may be used
  // more than once.
  ASSERT_EQ(run_cli({"place", project, "--layout", "Tiles: 2/3", "--slot", tiles_slot, "b.jpg"}).status, 0);
  EXPECT_EQ(run_cli({"place", project, "--slot", "9", "b.jpg"}).err,
            "quiltbox-cli: " + project + ": No slot \"9\" in layout \"Layout 1\"\n");
  // The commands changed the file, not the copy in memory, so it has to be read again before the
  // slots are checked.
  opened = read(project);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->layouts[0].slots[0].asset_id, a);
  EXPECT_EQ(opened->layouts[0].slots[1].asset_id, b);
  EXPECT_EQ(opened->layouts[1].slots[1].asset_id, b);

  const CliRun info = run_cli({"info", project, "--json", "--dpi", "100"});
  ASSERT_EQ(info.status, 0) << info.err;
  const json document = json::parse(info.out);
  EXPECT_EQ(document["path"], project);
  ASSERT_EQ(document["photos"].size(), 2u);
  EXPECT_EQ(document["photos"][0]["name"], "b.jpg");
  // The digest shown for a photo is the id under which the project keeps it.
  EXPECT_EQ(document["photos"][0]["digest"], b);
  EXPECT_EQ(document["photos"][0]["missing"], false);
  EXPECT_EQ(document["photos"][0]["bytes"], stdfs::file_size(photos / "b.jpg"));
  const json& tiles = document["layouts"][1];
  EXPECT_EQ(tiles["name"], "Tiles: 2/3");
  // 30 cm are 11.811 inches, which at 100 DPI gives 1181 pixels, and 20 cm are 7.874 inches, which
  // gives 787.
  EXPECT_EQ(tiles["pixels"], (json{{"width", 1181}, {"height", 787}, {"dpi", 100}}));
  EXPECT_EQ(tiles["slots"][1]["photo"], b);
  EXPECT_TRUE(tiles["slots"][1]["printDpi"].is_number());
  // With its file gone from the project's folder the photo must be listed as missing, and the
  // command must still print its JSON. The file is put back right after this check because the
  // exports below draw it.
  stdfs::remove(dir / "Album" / opened->assets[1].path);
  EXPECT_EQ(json::parse(run_cli({"info", project, "--json"}).out)["photos"][1]["missing"], true);
  stdfs::copy_file(photos / "sub" / "a.png", dir / "Album" / opened->assets[1].path);

  // One file per layout, named after it, as the export of each layout alone makes it.
  stdfs::create_directory(dir / "out");
  // No format is named, so the files are PNG. In "Tiles: 2/3" the colon and the slash are each
  // replaced by an underscore and the blank stays, which gives "Tiles_ 2_3.png".
  const CliRun all = run_cli({"export", project, (dir / "out").string(), "--all", "--dpi", "20", "--bleed", "1"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, "Exported layout \"Layout 1\" to " + (dir / "out" / "Layout 1.png").string() + "\n" +
                         "Exported layout \"Tiles: 2/3\" to " + (dir / "out" / "Tiles_ 2_3.png").string() + "\n");
  // The direct export needs the same bleed and the same 20 DPI as the tool's run, or the two
  // images would differ.
  ExportOptions bled;
  bled.bleed_mm = 1;
  const auto nothing = [](const ExportProgress&) -> Result<void> { return {}; };
  ASSERT_TRUE(export_with_progress(project, *opened, opened->layouts[1].id, (dir / "direct.png").string(), 20,
                                   nothing, bled));
  EXPECT_EQ(read_file(dir / "out" / "Tiles_ 2_3.png"), read_file(dir / "direct.png"));

  const CliRun piped = run_cli({"export", project, "-", "--layout", "Tiles: 2/3", "--dpi=20", "--bleed=1"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(piped.out == read_file(dir / "direct.png")) << "standard output holds the image";
  // Without --layout the first layout is exported. The three bytes checked are how a JPEG file
  // begins, enough to show that --format was followed.
  const CliRun jpeg = run_cli({"export", project, "-", "--format", "jpeg", "--dpi=20"});
  EXPECT_TRUE(jpeg.out.starts_with("\xFF\xD8\xFF")) << jpeg.err;
}

// A file name that is not UTF-8 names its file through every command; it is
// shown with U+FFFD wherever it is printed, and nothing aborts.
TEST_F(Cli, NamesThatAreNotUtf8) {
  TempDir dir;
  namespace stdfs = std::filesystem;
  // The bytes 0xff and 0xfe cannot occur in UTF-8 text. The raw strings are what the tool is given
  // and what must exist on disk; `shown_project` is the same path with each such byte replaced by
  // U+FFFD, whose UTF-8 form is EF BF BD.
  const std::string folder = (dir / "alb\xff").string();
  const std::string project = folder + "/p\xfe.quiltbox";
  const std::string shown_project = (dir / "alb\xEF\xBF\xBD").string() + "/p\xEF\xBF\xBD.quiltbox";
  const std::string photo = (dir / "ph\xff.jpg").string();
  stdfs::copy_file(test::sample("orient-1.jpg"), photo);

  const CliRun made = run_cli({"new", project});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "Created " + shown_project + " with layout \"Layout 1\"\n");
  EXPECT_TRUE(stdfs::exists(project));

  const CliRun imported = run_cli({"import", project, photo});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "Imported 1 photo into " + shown_project + ": 1 new, 1 photo in the project\n");
  auto opened = read(project);
  ASSERT_TRUE(opened) << opened.error();
  // The project file stores the name with the replacement in it. A later command therefore has to
  // use that form to find the photo, as the `place` call below does.
  EXPECT_EQ(opened->assets.at(0).name, "ph\xEF\xBF\xBD.jpg");

  EXPECT_EQ(run_cli({"import", project, (dir / "gone\xff.jpg").string()}).err,
            "quiltbox-cli: Cannot inspect gone\xEF\xBF\xBD.jpg: No such file or directory\n");
  // A layout name goes the same way: it is stored with the replacement, which shows up again in
  // the JSON of `info` and in the file name that `export --all` makes from it.
  EXPECT_EQ(run_cli({"add-layout", project, "Name \xff"}).status, 0);
  EXPECT_EQ(run_cli({"generate", project}).status, 0);
  EXPECT_EQ(run_cli({"place", project, "--slot", "1", "ph\xEF\xBF\xBD.jpg"}).status, 0);
  EXPECT_EQ(run_cli({"place", project, "--slot", "1", "nope\xff"}).err,
            "quiltbox-cli: " + shown_project + ": No photo with the name or id \"nope\xEF\xBF\xBD\"\n");

  const CliRun info = run_cli({"info", project});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(info.out.starts_with(shown_project + "\n")) << info.out;
  const CliRun as_json = run_cli({"info", project, "--json"});
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  const json document = json::parse(as_json.out);
  EXPECT_EQ(document["path"], shown_project);
  EXPECT_EQ(document["layouts"][1]["name"], "Name \xEF\xBF\xBD");

  const std::string output = (dir / "out\xff.png").string();
  const CliRun exported = run_cli({"export", project, output, "--dpi", "10"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "Exported layout \"Layout 1\" to " + (dir / "out\xEF\xBF\xBD.png").string() + "\n");
  // The message shows the replaced name, but the file itself must carry the original byte.
  EXPECT_TRUE(stdfs::exists(output));
  EXPECT_EQ(run_cli({"export", project, (dir / "no\xff" / "o.png").string()}).err,
            "quiltbox-cli: " + (dir / "no\xEF\xBF\xBD" / "o.png").string() +
                ": Cannot access export folder: No such file or directory\n");
  stdfs::create_directory(dir / "all");
  EXPECT_EQ(run_cli({"export", project, (dir / "all").string(), "--all", "--dpi", "10"}).status, 0);
  EXPECT_TRUE(stdfs::exists(dir / "all" / "Name \xEF\xBF\xBD.png"));
  EXPECT_EQ(run_cli({"check", project}).status, 0);
  EXPECT_EQ(run_cli({"info", (dir / "none\xff").string()}).err,
            "quiltbox-cli: " + (dir / "none\xEF\xBF\xBD").string() + ": Cannot open project: No such file or directory\n");

  // The JSON form cannot carry such bytes: the parser's refusal is the answer.
  const CliRun call = run_cli({"call", "open_project", "{\"path\":\"/tmp/\xff\"}"});
  EXPECT_EQ(call.status, 1);
  // Parsing the answer also proves that the refused byte was not copied into it, since the parser
  // rejects invalid UTF-8. The wording of the error is left open.
  EXPECT_TRUE(json::parse(call.out).contains("error")) << call.out;
}

// A link to a project is followed to the real project, as the desktop program
// does: the photo lands in the real Media folder and the link stays a link.
TEST_F(Cli, ALinkToAProjectIsFollowed) {
  TempDir dir;
  namespace stdfs = std::filesystem;
  stdfs::create_directory(dir / "real");
  const std::string real = (dir / "real" / "p.quiltbox").string();
  ASSERT_TRUE(write(real, testing::one_layout_project()));
  stdfs::create_symlink(real, dir / "link.quiltbox");
  const CliRun run = run_cli({"import", (dir / "link.quiltbox").string(), test::sample("orient-1.jpg").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // Saving by renaming a new file over the path that was given would turn the link into a plain
  // file and leave the real project unchanged.
  EXPECT_TRUE(stdfs::is_symlink(dir / "link.quiltbox"));
  EXPECT_FALSE(stdfs::exists(dir / "Media"));
  auto opened = read(real);
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->assets.size(), 1u);
  EXPECT_TRUE(stdfs::exists(dir / "real" / opened->assets[0].path));
}

// A project that is a named pipe is refused at once, writer or none.
TEST_F(Cli, APipeAsTheProjectIsRefused) {
  TempDir dir;
  const std::string pipe = (dir / "p.quiltbox").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opening for reading and writing does not wait for a partner on Linux and makes this process a
  // writer of the pipe. A tool that tried to read the project would then wait for data instead of
  // meeting end of file, so the test covers the harder case. O_CLOEXEC keeps the child from
  // inheriting the descriptor.
  const int writer = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
  const CliRun run = run_cli({"info", pipe});
  ::close(writer);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "quiltbox-cli: " + pipe + ": Cannot open project: not a regular file\n");
}

// Standard error on a terminal: the bar is drawn with escape sequences,
// except for a terminal that says it understands none.
TEST_F(Cli, ProgressBarOnlyOnATerminalThatDrawsIt) {
  TempDir dir;
  const std::string path = (dir / "p.quiltbox").string();
  ASSERT_TRUE(write(path, testing::one_layout_project()));
  const std::string photo = test::sample("orient-1.jpg").string();
  // Runs an import with standard error on a new pseudo-terminal and returns what was written
  // there. run_cli cannot serve here, because it sends standard error to a file.
  auto stderr_on_terminal = [&](const char* term) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    ::grantpt(master);
    ::unlockpt(master);
    // ptsname returns a buffer that a later call may overwrite, so the name is copied at once.
    const std::string slave = ::ptsname(master);
    const std::string binary = QB_BINARY_DIR "/quiltbox-cli";
    // These strings own the characters that `argv` points to, so the list must not change once the
    // pointers are taken.
    std::vector<std::string> args{binary, "import", path, photo};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string term_setting = std::string("TERM=") + term;
    // The child gets an environment with nothing but TERM, so the settings of whoever runs the
    // tests cannot influence whether the bar is drawn.
    std::vector<char*> env{term_setting.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The child opens the terminal's own end as its standard error. O_NOCTTY keeps it from
    // becoming the child's controlling terminal.
    posix_spawn_file_actions_addopen(&actions, 2, slave.c_str(), O_RDWR | O_NOCTTY, 0);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string seen;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    // Reading starts after the child has ended, so its output has to fit in the terminal's buffer.
    // Once that is drained, read returns an error or 0 instead of waiting, since the descriptor is
    // non-blocking, and the loop stops.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
    ::close(master);
    return seen;
  };
  // ESC [ K erases to the end of the line, which a bar redrawn in place needs. The second run
  // imports the same photo into the same project again, which must succeed too, and for "dumb" not
  // a single escape byte may appear.
  EXPECT_NE(stderr_on_terminal("xterm").find("\x1b[K"), std::string::npos);
  EXPECT_EQ(stderr_on_terminal("dumb").find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace qb
