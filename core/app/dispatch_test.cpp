/*
 * Drives commands through prepare_call and run_prepared on the test's own thread, with argument
 * text as the page would send it and real files in temporary folders. The `call` helpers join both
 * stages, so a decoding failure and an operation's failure arrive in the same error and differ
 * only by their text. Tests that look at the prepared call, replace its work or pass a cancel
 * token run the stages separately. RecordingChannels supplies the progress channels and keeps what
 * was sent, so tests that read its lists depend on the order of the calls before them.
 */
#include "app/dispatch.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch_progress.h"
#include "app/dispatch_test_support.h"
#include "common/cancel.h"
#include "document/project_json.h"
#include "export/test_support.h"
#include "storage/project_io.h"

namespace qb {
namespace {

using nlohmann::json;
using testing::TempDir;

// A stand-in for the page's channels: remembers each handle it was given
// and every message sent, and can be told to refuse sends.
struct RecordingChannels {
  std::vector<json> handles;
  std::vector<std::string> messages;
  std::string refuse;  // when set, every send fails with this

  // The resolver and the senders it makes hold a pointer to this object, so it has to outlive any
  // prepared call that took a channel from it.
  ChannelResolver resolver() {
    return [this](const json& handle) -> Result<ChannelSend> {
      handles.push_back(handle);
      return ChannelSend([this](const std::string& message) -> Result<void> {
        // A refused message is not recorded, so `messages` holds only what was accepted. The text
        // is read at send time, so setting `refuse` also affects senders resolved earlier.
        if (!refuse.empty()) return fail(refuse);
        messages.push_back(message);
        return {};
      });
    };
  }
};

// The wire encoding is what the page exchanges with the commands; it is spliced into argument text
// as a ready JSON object, without quoting.
std::string project_json(const Project& p = testing::one_layout_project()) { return encode_project_wire(p); }

// A decoding failure returns before any work is run. No token is passed, so nothing run through
// this helper can be cancelled.
Result<std::string> call(std::string_view command, const std::string& args, RecordingChannels& channels) {
  auto prepared = prepare_call(command, args, channels.resolver());
  if (!prepared) return std::unexpected(prepared.error());
  return run_prepared(*prepared);
}

// For calls whose channel traffic does not matter. The local channels live until the inner call
// has returned, which covers the whole run of the work.
Result<std::string> call(std::string_view command, const std::string& args) {
  RecordingChannels channels;
  return call(command, args, channels);
}

// The name is matched before the arguments are parsed, so the second call reports the unknown name
// and not its broken JSON. It also shows that matching respects case.
TEST(Dispatch, UnknownCommandsAreNotFound) {
  EXPECT_EQ(call("nope", "{}").error(), "Command nope not found");
  EXPECT_EQ(call("Open_project", "not even json").error(), "Command Open_project not found");
}

// An immediate command has its answer ready after prepare_call and leaves `work` empty;
// run_prepared then just hands out that answer. The empty resolver is enough because these
// commands take no channel.
TEST(Dispatch, ImmediateCommandsAnswerFixedValues) {
  auto target = prepare_call("update_target", "{}", {});
  ASSERT_TRUE(target);
  EXPECT_FALSE(target->work);
#if defined(__linux__) && defined(__x86_64__)
  // The exact text is pinned for two platforms only; on any other, the test still checks that the
  // command prepares and has no work.
  EXPECT_EQ(run_prepared(*target), R"({"platform":"linux","arch":"x86_64"})");
#elif defined(__APPLE__) && defined(__aarch64__)
  EXPECT_EQ(run_prepared(*target), R"({"platform":"macos","arch":"aarch64"})");
#endif
  EXPECT_EQ(call("drag_positions_are_logical", "{}"), "true");
}

// The first argument in table order that does not decode is the one named,
// whatever follows it.
TEST(Dispatch, ArgumentFailuresNameTheFirstBadKey) {
  const std::string p = project_json();
  // Removes one required field from an otherwise valid project, so the decoder has exactly one
  // thing to complain about.
  const std::string no_locked = [] {
    json doc = json::parse(project_json());
    doc["layouts"][0]["slots"][0].erase("locked");
    return doc.dump();
  }();
  // Both fragments stop after a comma, without the closing brace, so that a case can append the
  // arguments it is about and close the object itself.
  const std::string exp = R"({"path":"/p/a.quiltbox","project":)" + p + R"(,"layoutId":"L1","output":"/p/o.png",)";
  const std::string imp = R"({"path":"/p/a.quiltbox","project":)" + p + R"(,"sources":["/x.jpg"],"onProgress":1,)";
  struct Case {
    std::string_view command;
    std::string args, message;
  };
  // Numbers sit just outside or well outside their type: 4294967296 is 2^32, one more than a u32
  // holds, and 70000 is above the u16 limit of 65535. The import case with project {"version":1}
  // and sources [3] has two bad arguments and must name `project`, which comes first. In the same
  // way a target of {"layoutId":1} reports the wrong type of layoutId before the missing slotId.
  // The 600 nested brackets exceed kMaxArgsDepth, 512, and fail without a key because no single
  // argument is at fault.
  const Case cases[] = {
      {"open_project", "{}", "invalid args `path` for command `open_project`: command open_project missing required key path"},
      {"open_project", R"({"path":5})", "invalid args `path` for command `open_project`: invalid type: integer `5`, expected a string"},
      {"save_project", R"({"path":"/p/a.quiltbox","project":)" + no_locked + "}",
       "invalid args `project` for command `save_project`: missing field `locked`"},
      {"save_project", R"({"path":"/p/a.quiltbox","project":[]})",
       "invalid args `project` for command `save_project`: invalid type: array, expected an object"},
      {"save_project_as", R"({"oldPath":"/a","project":)" + p + "}",
       "invalid args `newPath` for command `save_project_as`: command save_project_as missing required key newPath"},
      {"export_layout", exp + R"("dpi":70000,"onProgress":1})",
       "invalid args `dpi` for command `export_layout`: invalid value: integer `70000`, expected u16"},
      {"export_layout", exp + R"("dpi":300.5,"onProgress":1})",
       "invalid args `dpi` for command `export_layout`: invalid type: floating point `300.5`, expected u16"},
      {"export_layout", exp + R"("dpi":-1,"onProgress":1})",
       "invalid args `dpi` for command `export_layout`: invalid value: integer `-1`, expected u16"},
      {"export_layout", exp + R"("dpi":300})",
       "invalid args `onProgress` for command `export_layout`: command export_layout missing required key onProgress"},
      {"import_images", R"({"path":"/p/a.quiltbox","project":{"version":1},"sources":[3],"onProgress":1})",
       "invalid args `project` for command `import_images`: missing field `assets`"},
      {"import_images", R"({"path":"/p/a.quiltbox","project":)" + p + R"(,"sources":["/a.jpg",3],"onProgress":1})",
       "invalid args `sources` for command `import_images`: invalid type: integer `3`, expected a string"},
      {"import_images", imp + R"("target":{"layoutId":"L1"}})",
       "invalid args `target` for command `import_images`: missing field `slotId`"},
      {"import_images", imp + R"("target":{"layoutId":1}})",
       "invalid args `target` for command `import_images`: invalid type: integer `1`, expected a string"},
      {"import_images", imp + R"("target":"L1"})",
       R"(invalid args `target` for command `import_images`: invalid type: string "L1", expected an object)"},
      {"image_preview", R"({"path":"/a","relative":"Media/x.png","width":4294967296,"height":1})",
       "invalid args `width` for command `image_preview`: invalid value: integer `4294967296`, expected u32"},
      {"image_preview", R"({"path":"/a","relative":"Media/x.png","width":1,"height":2,"regenerate":"yes"})",
       R"(invalid args `regenerate` for command `image_preview`: invalid type: string "yes", expected a boolean)"},
      {"preview_file", R"({"path":"/a","relative":"Media/x.png","width":1,"height":2,"detail":1})",
       R"(invalid args `detail` for command `preview_file`: invalid type: integer `1`, expected a boolean)"},
      {"image_faces", R"({"path":"/a","relative":"Media/x.png","width":1})",
       "invalid args `height` for command `image_faces`: command image_faces missing required key height"},
      {"image_faces", R"({"path":"/a","relative":7,"width":1,"height":1})",
       "invalid args `relative` for command `image_faces`: invalid type: integer `7`, expected a string"},
      {"locate_media", R"({"path":"/a","project":)" + p + R"(,"source":"/x.jpg"})",
       "invalid args `assetId` for command `locate_media`: command locate_media missing required key assetId"},
      {"locate_media", R"({"path":"/a","project":)" + p + R"(,"assetId":"a","source":["/x.jpg"]})",
       "invalid args `source` for command `locate_media`: invalid type: array, expected a string"},
      {"open_project", "[]", "invalid args for command `open_project`: invalid type: array, expected an object"},
      {"open_project", std::string(600, '[') + std::string(600, ']'),
       "invalid args for command `open_project`: arguments nested deeper than 512 levels"},
      {"update_target", "{\"a\":", "invalid args for command `update_target`: parse error at line 1, column 6: "
                                   "syntax error while parsing value - unexpected end of input; expected '[', "
                                   "'{', or a literal"},
  };
  // Each case gets fresh channels, so the last check shows that this very call sent no message
  // while its arguments were being decoded.
  for (const auto& c : cases) {
    RecordingChannels channels;
    const auto result = prepare_call(c.command, c.args, channels.resolver());
    ASSERT_FALSE(result) << c.args;
    EXPECT_EQ(result.error(), c.message);
    EXPECT_TRUE(channels.messages.empty());
  }
}

TEST(Dispatch, OptionalArgumentsMayBeAbsentOrNull) {
  // Left without its closing brace; each tail below either closes the object at once or adds the
  // optional key first.
  const std::string preview = R"({"path":"/a","relative":"Media/x.png","width":512,"height":512)";
  const std::string preview_tails[] = {"}", R"(,"regenerate":null})", R"(,"regenerate":true})"};
  for (const std::string& tail : preview_tails) {
    EXPECT_TRUE(prepare_call("image_preview", preview + tail, {})) << tail;
  }
  RecordingChannels channels;
  const std::string imp = R"({"path":"/a","project":)" + project_json() + R"(,"sources":[],"onProgress":{"id":7})";
  // The last target lists its keys in the other order and carries an extra key `x`; both are
  // accepted, since keys are looked up by name.
  const std::string import_tails[] = {"}", R"(,"target":null})", R"(,"target":{"slotId":"s1","layoutId":"L1","x":[]}})"};
  for (const std::string& tail : import_tails) {
    EXPECT_TRUE(prepare_call("import_images", imp + tail, channels.resolver())) << tail;
  }
  // The resolver sees the page's handle exactly as sent.
  ASSERT_EQ(channels.handles.size(), 3u);
  // The handles have to be checked here, before the export calls below resolve channels of their
  // own and add to the same list. The three entries so far come from the three import tails.
  EXPECT_EQ(channels.handles[0], json::parse(R"({"id":7})"));
  // Any DPI in range decodes; the export's own checks judge it.
  const std::string exp = R"({"path":"/a","project":)" + project_json() +
                          R"(,"layoutId":"L1","output":"/o.png","onProgress":0,"dpi":)";
  // 0 and 65535 are the two ends of the u16 range, so the decoder sets no narrower limit of its
  // own.
  for (const char* dpi : {"0", "601", "65535"}) {
    EXPECT_TRUE(prepare_call("export_layout", exp + dpi + "}", channels.resolver())) << dpi;
  }
  // So does any bleed given as a number, or none.
  for (const char* bleed : {"", R"(,"bleedMm":null)", R"(,"bleedMm":2.5)", R"(,"bleedMm":-3)"}) {
    EXPECT_TRUE(prepare_call("export_layout", exp + "300" + bleed + "}", channels.resolver())) << bleed;
  }
  // A number written as a string is not converted: "3" fails although 3 would pass.
  EXPECT_EQ(prepare_call("export_layout", exp + R"(300,"bleedMm":"3"})", channels.resolver()).error(),
            "invalid args `bleedMm` for command `export_layout`: invalid type: string \"3\", expected a number");
  // The print options are booleans, absent or null for false.
  for (const char* print : {R"(,"cmyk":true)", R"(,"cmyk":null,"lossless":false)", R"(,"lossless":true)"}) {
    EXPECT_TRUE(prepare_call("export_layout", exp + "300" + print + "}", channels.resolver())) << print;
  }
  // There is no conversion from numbers to booleans either, so 1 does not count as true.
  EXPECT_EQ(prepare_call("export_layout", exp + R"(300,"cmyk":1})", channels.resolver()).error(),
            "invalid args `cmyk` for command `export_layout`: invalid type: integer `1`, expected a boolean");
}

TEST(Dispatch, ChannelThatCannotBeResolvedFailsDecoding) {
  // Fails for any handle. Its bare text must come back behind the usual prefix with the command
  // and key, like that of a badly typed argument.
  const ChannelResolver refuse = [](const json&) -> Result<ChannelSend> { return fail("unknown channel"); };
  const std::string args = R"({"path":"/a","project":)" + project_json() +
                           R"(,"layoutId":"L1","output":"/o.png","dpi":300,"onProgress":"c9"})";
  EXPECT_EQ(prepare_call("export_layout", args, refuse).error(),
            "invalid args `onProgress` for command `export_layout`: unknown channel");
}

TEST(Dispatch, SaveThenOpenThroughTheCommands) {
  TempDir dir;
  // The saved path is inside the temporary folder, while the first of the two `path` keys below
  // points elsewhere. Had the first one counted, the file read back afterwards would not be there.
  const std::string path = (dir / "trip.quiltbox").string();
  const Project project = testing::one_layout_project();
  // A repeated key counts once, with its last value.
  EXPECT_EQ(call("save_project", R"({"path":"/nowhere/x.quiltbox","path":)" + json(path).dump() +
                                     R"(,"project":)" + project_json(project) + "}"),
            "null");
  // Two encoders are in play: the file on disk must match encode_project_file, while the answer of
  // open_project must match encode_project_wire.
  EXPECT_EQ(testing::read_file(path), encode_project_file(project));
  EXPECT_EQ(call("open_project", (json{{"path", path}}).dump()), encode_project_wire(project));
}

TEST(Dispatch, OperationMessagesPassUnchanged) {
  TempDir dir;
  const std::string path = (dir / "p.quiltbox").string();
  // The expected text is taken from calling read directly on the same missing file, so the test
  // pins that the message passes through unchanged and not how it is worded.
  EXPECT_EQ(call("open_project", (json{{"path", path}}).dump()).error(), read(path).error());

  // A document that decodes but breaks a rule reaches the operation.
  Project v2 = testing::one_layout_project();
  // The decoder accepts any well-formed version number; it is the save that refuses 2. That is why
  // the error has no "invalid args" in front.
  v2.version = 2;
  EXPECT_EQ(call("save_project", R"({"path":)" + json(path).dump() + R"(,"project":)" + project_json(v2) + "}").error(),
            "Unsupported project version");
  // The refused save must not leave a file behind, not even a partial or temporary one.
  EXPECT_TRUE(testing::names_in(dir.path()).empty());
}

TEST(Dispatch, DecodingFailureWritesNothing) {
  TempDir dir;
  json doc = json::parse(project_json());
  // The path is valid and writable, so the missing `locked` field is the only reason for the call
  // to fail, and an empty folder shows that the save never started.
  doc["layouts"][0]["slots"][0].erase("locked");
  const json args{{"path", (dir / "p.quiltbox").string()}, {"project", doc}};
  EXPECT_FALSE(call("save_project", args.dump()));
  EXPECT_TRUE(testing::names_in(dir.path()).empty());
}

TEST(Dispatch, WorkersCarryTheirFailurePrefix) {
  const std::string p = project_json();
  // Entry i here belongs to entry i of `prefixes` below, so a new command has to go at the same
  // position in both. The paths need not exist: prepare_call does not touch the disk, and the real
  // work is replaced before anything runs.
  const std::pair<std::string_view, std::string> commands[] = {
      {"open_project", R"({"path":"/a"})"},
      {"save_project", R"({"path":"/a","project":)" + p + "}"},
      {"save_project_as", R"({"oldPath":"/a","newPath":"/b","project":)" + p + "}"},
      {"import_images", R"({"path":"/a","project":)" + p + R"(,"sources":[],"onProgress":0})"},
      {"image_preview", R"({"path":"/a","relative":"Media/x.png","width":1,"height":1})"},
      {"export_layout", R"({"path":"/a","project":)" + p + R"(,"layoutId":"L1","output":"/o.png","dpi":300,"onProgress":0})"},
      {"puzzle_check", R"({"path":"/a","project":)" + p + R"(,"layoutId":"L1","onProgress":0})"},
      {"image_faces", R"({"path":"/a","relative":"Media/x.png","width":1,"height":1})"},
      {"locate_media", R"({"path":"/a","project":)" + p + R"(,"assetId":"a","source":"/x.jpg"})"},
  };
  const std::string_view prefixes[] = {"Project task failed: ", "Save task failed: ",    "Save As task failed: ",
                                       "Import task failed: ",  "Preview task failed: ", "Export task failed: ",
                                       "Puzzle check failed: ", "Face detection failed: ", "Locate task failed: "};
  RecordingChannels channels;
  for (std::size_t i = 0; i < std::size(commands); ++i) {
    auto prepared = prepare_call(commands[i].first, commands[i].second, channels.resolver());
    ASSERT_TRUE(prepared) << prepared.error();
    // Has to be checked before the replacement below, which would fill `work` in any case.
    EXPECT_TRUE(prepared->work);
    EXPECT_EQ(prepared->failure_prefix, prefixes[i]);
    // An aborting task is reported with the prefix and the abort's description.
    prepared->work = []() -> Result<std::string> { throw std::runtime_error("worker lost"); };
    // For the first entry this gives "Project task failed: worker lost". The prefix is kept in the
    // prepared call, so it still applies after the work was swapped.
    EXPECT_EQ(run_prepared(*prepared).error(), std::string(prefixes[i]) + "worker lost");
  }
}

TEST(Dispatch, ProgressMessagesAreCompactAndInOrder) {
  RecordingChannels channels;
  // Calls the resolver directly, without a command. Both sinks copy the same sender, so their
  // messages land in one list and their order can be compared.
  auto send = channels.resolver()(json("c1"));
  ASSERT_TRUE(send);
  const ImportProgressSink import = import_progress_sink(*send);
  const ExportProgressSink exporter = export_progress_sink(*send);
  // Quotes in a name must come out escaped, while the non-ASCII letter in the next name stays as
  // plain UTF-8.
  EXPECT_TRUE(import(1, 2, "a \"b\".jpg"));
  EXPECT_TRUE(import(2, 2, "ü.png"));
  EXPECT_TRUE(exporter({ExportProgress::Phase::rendering, 500, 3000}));
  // The counters given here must not show up in the message, which names the phase alone.
  EXPECT_TRUE(exporter({ExportProgress::Phase::encoding, 3000, 3000}));
  EXPECT_EQ(channels.messages, (std::vector<std::string>{
                                   R"({"completed":1,"total":2,"name":"a \"b\".jpg"})",
                                   R"({"completed":2,"total":2,"name":"ü.png"})",
                                   R"({"phase":"rendering","completed":500,"total":3000})",
                                   R"({"phase":"encoding"})",
                               }));

  // A send that fails, or throws, ends the command with the operation's
  // prefix in front of the channel's text, once.
  TempDir dir;
  const std::string path = (dir / "p.quiltbox").string();
  ASSERT_EQ(call("save_project", R"({"path":)" + json(path).dump() + R"(,"project":)" + project_json() + "}"), "null");
  const std::string photo = (dir / "a.png").string();
  {
    // The smallest valid PNG: one grey pixel.
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3a, 0x7e, 0x9b,
        0x55, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x00, 0x00, 0x00,
        0x02, 0x00, 0x01, 0x48, 0xaf, 0xa4, 0x71, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae,
        0x42, 0x60, 0x82};
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the import opens the file.
    std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
  }
  // Set only now, because the messages above had to be accepted. From here on, sends through
  // `channels` fail.
  channels.refuse = "the page is gone";
  EXPECT_EQ(call("import_images", (json{{"path", path}, {"project", json::parse(project_json())},
                                        {"sources", {photo}}, {"onProgress", "c2"}})
                                      .dump(),
                 channels)
                .error(),
            "Cannot report import progress: the page is gone");
  // The low DPI keeps the rendered image small; the command is expected to fail on a progress
  // report anyway.
  EXPECT_EQ(call("export_layout", (json{{"path", path}, {"project", json::parse(project_json())}, {"layoutId", "L1"},
                                        {"output", (dir / "out.png").string()}, {"dpi", 10}, {"onProgress", "c3"}})
                                      .dump(),
                 channels)
                .error(),
            "Cannot report export progress: the page is gone");
  const ImportProgressSink throwing = import_progress_sink([](const std::string&) -> Result<void> {
    throw std::runtime_error("queue full");
  });
  // The sink is called without an operation around it, so the exception's text comes back with no
  // prefix. The exception itself must not escape.
  EXPECT_EQ(throwing(1, 1, "a.jpg").error(), "queue full");
}

TEST(Dispatch, LocateMediaAnswersWhetherItCopiedThePhotoBack) {
  TempDir dir;
  const std::string path = (dir / "p.quiltbox").string();
  const std::string photo = (dir / "grey.png").string();
  // One byte per pixel at 8 bit grey, so the buffer holds 64 * 48 = 3072 equal values.
  testing::write_png(photo, 64, 48, PNG_COLOR_TYPE_GRAY, 8, std::vector<std::uint8_t>(64 * 48, 200));
  RecordingChannels channels;
  auto imported = call("import_images", (json{{"path", path}, {"project", json::parse(project_json())},
                                               {"sources", {photo}}, {"onProgress", "c1"}})
                                            .dump(),
                       channels);
  ASSERT_TRUE(imported) << imported.error();
  // The import answers the project with the new asset in it. The calls below need this version,
  // since the one sent in does not know the asset's id or path.
  const json project = json::parse(*imported);
  // The asset's path is relative to the folder that holds the project file, which here is the
  // temporary folder.
  const std::string media = (dir / project["assets"][0]["path"].get<std::string>()).string();
  // Makes the photo missing while the project still refers to it, which is the state that the
  // first locate call has to mend.
  std::filesystem::remove(media);
  const std::string args =
      json{{"path", path}, {"project", project}, {"assetId", project["assets"][0]["id"]}, {"source", photo}}.dump();
  EXPECT_EQ(call("locate_media", args), R"({"copied":true})");
  EXPECT_EQ(testing::read_file(media), testing::read_file(photo));
  // The same arguments again: the first call put the file back, so there is nothing left to copy.
  // The order of the two calls matters.
  EXPECT_EQ(call("locate_media", args), R"({"copied":false})");
}

TEST(Dispatch, PuzzleCheckAnswersTheGridAndThePiecesWithRenderingProgress) {
  TempDir dir;
  const std::string path = (dir / "p.quiltbox").string();
  const json project = json::parse(project_json());
  RecordingChannels channels;
  // No photo has been placed in the layout yet. The check has to refuse before its first progress
  // message, which the empty list below confirms.
  EXPECT_EQ(call("puzzle_check", (json{{"path", path}, {"project", project}, {"layoutId", "L1"}, {"onProgress", "c1"}})
                                     .dump(),
                 channels)
                .error(),
            "This layout has no photos to check");
  EXPECT_TRUE(channels.messages.empty());

  ASSERT_EQ(call("save_project", (json{{"path", path}, {"project", project}}).dump()), "null");
  const std::string photo = (dir / "grey.png").string();
  testing::write_png(photo, 64, 48, PNG_COLOR_TYPE_GRAY, 8, std::vector<std::uint8_t>(64 * 48, 200));
  // The target places the photo in slot s1 of layout L1. Without it the import would add the
  // asset, but the layout would remain without a photo.
  auto imported = call("import_images", (json{{"path", path}, {"project", project}, {"sources", {photo}},
                                               {"onProgress", "c2"}, {"target", {{"layoutId", "L1"}, {"slotId", "s1"}}}})
                                            .dump(),
                       channels);
  ASSERT_TRUE(imported) << imported.error();
  // Drops the import's messages, so that the first and last entries checked at the end belong to
  // the puzzle check alone.
  channels.messages.clear();
  auto answer = call("puzzle_check", (json{{"path", path}, {"project", json::parse(*imported)}, {"layoutId", "L1"},
                                          {"onProgress", "c3"}})
                                         .dump(),
                     channels);
  ASSERT_TRUE(answer) << answer.error();
  const json check = json::parse(*answer);
  // 500 pieces of 50 x 40 cm.
  EXPECT_EQ(check["columns"], 25);
  // 25 * 20 makes the 500 pieces, each 50 / 25 = 2 cm wide and 40 / 20 = 2 cm high.
  EXPECT_EQ(check["rows"], 20);
  // One light grey inside a darker band: the pieces the band touches are not flat, all others are.
  EXPECT_EQ(check["flat"].size(), 23u * 18u);
  // Pieces are numbered from 0, row by row. The first row is 0 to 24 and 25 starts the second, so
  // 26 is the first piece that does not lie on the edge.
  EXPECT_EQ(check["flat"][0], 26);
  // Leaving out the outermost pieces gives 23 * 18 = 414 of 500, a share of 0.828.
  EXPECT_DOUBLE_EQ(check["flatShare"].get<double>(), 23.0 * 18.0 / 500.0);
  // Pins only that the share agrees with the length of the list, not how many pieces look alike.
  EXPECT_EQ(check["lookAlike"].size() / 500.0, check["lookAlikeShare"].get<double>());
  ASSERT_FALSE(channels.messages.empty());
  // The first report comes with nothing completed, so the page has the total from the start. The
  // last one reaches that total, and no encoding message follows it.
  EXPECT_EQ(channels.messages.front(), R"({"phase":"rendering","completed":0,"total":1000})");
  EXPECT_EQ(channels.messages.back(), R"({"phase":"rendering","completed":1000,"total":1000})");
}

// The page's Cancel: the long commands cancelled from their first progress
// message answer their own cancel message and leave the folder, the project
// file and Media as they were; a call whose token is never set answers as
// it always does.
TEST(Dispatch, ACancelledCallAnswersItsCancelMessageAndLeavesNothing) {
  TempDir dir;
  const std::string path = (dir / "p.quiltbox").string();
  RecordingChannels channels;
  // Writes a one-colour photo into the project's folder and returns its path. The shades differ
  // from call to call, so the files do not have equal content.
  const auto photo = [&](const std::string& name, std::uint8_t grey) {
    const std::string at = (dir / name).string();
    testing::write_png(at, 64, 48, PNG_COLOR_TYPE_GRAY, 8, std::vector<std::uint8_t>(64 * 48, grey));
    return at;
  };
  ASSERT_EQ(call("save_project", (json{{"path", path}, {"project", json::parse(project_json())}}).dump()), "null");
  // Puts a first photo in the layout's slot, because the puzzle check refuses a layout without
  // photos.
  auto imported = call("import_images", (json{{"path", path}, {"project", json::parse(project_json())},
                                               {"sources", {photo("a.png", 200)}}, {"onProgress", "c1"},
                                               {"target", {{"layoutId", "L1"}, {"slotId", "s1"}}}})
                                            .dump(),
                       channels);
  ASSERT_TRUE(imported) << imported.error();
  const json project = json::parse(*imported);
  // Several sources leave the import with work to do after its first progress message, which is
  // when the cancel arrives. They are written before the snapshots below, so they do not count as
  // a change.
  const std::vector<std::string> more{photo("b.png", 10), photo("c.png", 20), photo("d.png", 30)};

  const struct {
    std::string_view command;
    json args;
    std::string_view cancelled;
  } cases[] = {
      {"import_images", {{"path", path}, {"project", project}, {"sources", more}, {"onProgress", "c"}}, "Import cancelled"},
      {"export_layout",
       {{"path", path}, {"project", project}, {"layoutId", "L1"}, {"output", (dir / "out.png").string()},
        {"dpi", 10}, {"onProgress", "c"}},
       "Export cancelled"},
      {"puzzle_check", {{"path", path}, {"project", project}, {"layoutId", "L1"}, {"onProgress", "c"}},
       "Puzzle check cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The snapshots are taken anew for each command, because the uncancelled run at the end of the
    // previous round may have added files. For the export, out.png does not exist yet at this
    // point, so a leftover would be noticed.
    const std::string file_before = testing::read_file(path);
    const std::set<std::string> folder_before = testing::names_in(dir.path());
    const std::set<std::string> media_before = testing::names_in(dir / "Media");
    CancelToken token;
    std::size_t sent = 0;
    // The sender refers to the token and counter of this round, so the prepared call must not be
    // used beyond it.
    auto prepared = prepare_call(c.command, c.args.dump(), [&](const json&) -> Result<ChannelSend> {
      return ChannelSend([&](const std::string&) -> Result<void> {
        ++sent;
        // The cancel is set from within the send, which then reports success. The operation can
        // thus fail only because of the token and not because of its channel.
        token.cancel();
        return {};
      });
    });
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->cancelled_message, c.cancelled);
    // run_prepared puts the cancel message in place of whatever error the stopped step returned,
    // so the operation's own wording must not appear here.
    EXPECT_EQ(run_prepared(*prepared, &token).error(), c.cancelled);
    // One message means that the operation noticed the token before its next report and did not
    // run on to the end.
    EXPECT_EQ(sent, 1u);
    EXPECT_EQ(testing::read_file(path), file_before);
    EXPECT_EQ(testing::names_in(dir.path()), folder_before);
    EXPECT_EQ(testing::names_in(dir / "Media"), media_before);

    // Nothing of the cancel stays behind: the same call with a token of its own goes through.
    CancelToken unused;
    // Prepared from scratch, since the first call is bound to the sender that cancels. This run
    // does change the folder, but the later cases still send the project as it was after the first
    // import.
    auto again = prepare_call(c.command, c.args.dump(), channels.resolver());
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(run_prepared(*again, &unused));
  }
  // Calls that cannot be cancelled have no cancel message.
  auto save = prepare_call("save_project", (json{{"path", path}, {"project", project}}).dump(), {});
  // The save takes no progress channel, so an empty resolver is enough to prepare it.
  ASSERT_TRUE(save);
  EXPECT_EQ(save->cancelled_message, "");
}

}  // namespace
}  // namespace qb
