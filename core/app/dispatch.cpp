/*
 * Turns a command name and its JSON arguments into a PreparedCall, and later runs that call to
 * give JSON text or an error. prepare_call and prepare_parsed_call find the name in kCommands and
 * pass a CallArgs to the function beside it. That function decodes the arguments and either moves
 * the values into a closure through worker or stores a ready answer through immediate.
 * run_prepared executes the closure under the caller's cancel token, so the slow work happens
 * there and not while preparing. The as_null and as_wire helpers turn typed results into the text
 * that goes back.
 */
#include "app/dispatch.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "app/dispatch_args.h"
#include "app/dispatch_progress.h"
#include "document/json_text.h"
#include "document/project_json.h"
#include "export/export.h"
#include "export/puzzle_check.h"
#include "media/faces.h"
#include "media/import.h"
#include "media/locate.h"
#include "media/preview.h"
#include "storage/project_io.h"

namespace qb {
namespace {

#if defined(__APPLE__)
// update_target sends this text to the caller as it stands, so changing it changes the answer, not
// just an internal name.
constexpr std::string_view kPlatform = "macos";
#elif defined(_WIN32)
constexpr std::string_view kPlatform = "windows";
#elif defined(__linux__)
constexpr std::string_view kPlatform = "linux";
#else
#error "update_target needs this operating system's identifier"
#endif

#if defined(__aarch64__) || defined(_M_ARM64)
// Each branch tests two macros because GCC and Clang name the processor differently from MSVC.
constexpr std::string_view kArch = "aarch64";
#elif defined(__x86_64__) || defined(_M_X64)
constexpr std::string_view kArch = "x86_64";
#else
#error "update_target needs this processor's identifier"
#endif

using Work = std::function<Result<std::string>()>;

// Builds a call whose work waits for run_prepared. Work is a std::function, so whatever a
// command's lambda captures must be copyable. If cancelled is left empty, a cancelled run reports
// its own error instead of a fixed message.
PreparedCall worker(std::string prefix, Work work, std::string cancelled = {}) {
  PreparedCall call;
  call.work = std::move(work);
  call.failure_prefix = std::move(prefix);
  call.cancelled_message = std::move(cancelled);
  return call;
}

// The result must already be JSON text. run_prepared returns it before it looks at work or the
// cancel token, so such a call cannot be cancelled.
PreparedCall immediate(std::string result) {
  PreparedCall call;
  call.immediate = std::move(result);
  return call;
}

// A save has no value to return, yet the answer must be JSON text, so success becomes the literal
// null and an error passes through unchanged.
Result<std::string> as_null(const Result<void>& done) {
  if (!done) return std::unexpected(done.error());
  return std::string("null");
}

// Overload for commands that answer with a whole project; the one for PuzzleCheck further down is
// picked by argument type.
Result<std::string> as_wire(const Result<Project>& project) {
  if (!project) return std::unexpected(project.error());
  return encode_project_wire(*project);
}

// Each command's arguments are decoded here in table order; the first
// failure ends the call before anything runs.
using Prepare = Result<PreparedCall> (*)(const CallArgs&, const ChannelResolver&);

Result<PreparedCall> open_project(const CallArgs& args, const ChannelResolver&) {
  auto path = args.string("path");
  if (!path) return std::unexpected(path.error());
  // The closure owns its path because it runs after prepare_call has returned and the parsed
  // arguments are gone. The other commands move their values in for the same reason.
  return worker("Project task failed: ", [path = std::move(*path)] { return as_wire(read(path)); });
}

Result<PreparedCall> save_project(const CallArgs& args, const ChannelResolver&) {
  auto path = args.string("path");
  if (!path) return std::unexpected(path.error());
  // The document is decoded while preparing, so a malformed project is reported before write gets
  // to touch the file at path.
  auto project = args.project("project");
  if (!project) return std::unexpected(project.error());
  return worker("Save task failed: ", [path = std::move(*path), project = std::move(*project)] {
    return as_null(write(path, project));
  });
}

Result<PreparedCall> save_project_as(const CallArgs& args, const ChannelResolver&) {
  // The order of these reads decides which error the caller sees when several arguments are bad:
  // oldPath, then newPath, then project.
  auto old_path = args.string("oldPath");
  if (!old_path) return std::unexpected(old_path.error());
  auto new_path = args.string("newPath");
  if (!new_path) return std::unexpected(new_path.error());
  auto project = args.project("project");
  if (!project) return std::unexpected(project.error());
  return worker("Save As task failed: ",
                [old_path = std::move(*old_path), new_path = std::move(*new_path), project = std::move(*project)] {
                  return as_null(save_as(old_path, new_path, project));
                });
}

Result<PreparedCall> import_images(const CallArgs& args, const ChannelResolver& channels) {
  auto path = args.string("path");
  if (!path) return std::unexpected(path.error());
  auto project = args.project("project");
  if (!project) return std::unexpected(project.error());
  auto sources = args.strings("sources");
  if (!sources) return std::unexpected(sources.error());
  auto send = args.channel("onProgress", channels);
  if (!send) return std::unexpected(send.error());
  auto target = args.optional_target("target");
  if (!target) return std::unexpected(target.error());
  auto skip_bad = args.optional_bool("skipBad");
  // This tests whether decoding worked, not the flag; the flag itself is *skip_bad below.
  if (!skip_bad) return std::unexpected(skip_bad.error());
  ImportOptions options;
  // The channel is passed here without std::move because the progress sink below still needs it.
  // This line has to stay ahead of the capture that moves it away. Without skipBad,
  // options.skipped keeps its default.
  if (*skip_bad) options.skipped = import_skip_sink(*send);
  return worker("Import task failed: ", [path = std::move(*path), project = std::move(*project),
                                         sources = std::move(*sources), target = std::move(*target),
                                         sink = import_progress_sink(std::move(*send)), options = std::move(options)] {
    return as_wire(import_with_progress(path, project, sources, target, sink, options));
  }, "Import cancelled");
}

// What both preview commands ask for, read in the order their messages name it.
struct PreviewArgs {
  std::string path;
  std::string relative;
  std::uint32_t width;
  std::uint32_t height;
  bool regenerate;
};

// Shared by image_preview and preview_file_command, so both report the same first error for the
// same bad arguments.
Result<PreviewArgs> preview_args(const CallArgs& args) {
  auto path = args.string("path");
  if (!path) return std::unexpected(path.error());
  auto relative = args.string("relative");
  if (!relative) return std::unexpected(relative.error());
  auto width = args.u32("width");
  if (!width) return std::unexpected(width.error());
  auto height = args.u32("height");
  if (!height) return std::unexpected(height.error());
  auto regenerate = args.optional_bool("regenerate");
  if (!regenerate) return std::unexpected(regenerate.error());
  // Values are matched to fields by position. width and height have the same type, as do path and
  // relative, so swapping either pair would still compile.
  return PreviewArgs{std::move(*path), std::move(*relative), *width, *height, *regenerate};
}

Result<PreparedCall> image_preview(const CallArgs& args, const ChannelResolver&) {
  auto a = preview_args(args);
  if (!a) return std::unexpected(a.error());
  // The return type is spelled out because the body returns both a std::unexpected and a
  // std::string, from which no common type can be deduced.
  return worker("Preview task failed: ", [a = std::move(*a)]() -> Result<std::string> {
    auto url = thumbnail(a.path, a.relative, a.width, a.height, a.regenerate);
    if (!url) return std::unexpected(url.error());
    return json_string(*url);
  });
}

// The same preview as a file of the preview folder, which the desktop page
// loads as an image through the program's own scheme instead of as Base64
// text; "detail" asks for the larger rendition the workspace zoom needs.
Result<PreparedCall> preview_file_command(const CallArgs& args, const ChannelResolver&) {
  auto a = preview_args(args);
  if (!a) return std::unexpected(a.error());
  auto detail = args.optional_bool("detail");
  if (!detail) return std::unexpected(detail.error());
  // The flag is resolved to a box while preparing, so the closure carries the box and not detail.
  return worker("Preview task failed: ", [a = std::move(*a), box = *detail ? kDetailBox : kPreviewBox]() -> Result<std::string> {
    auto name = preview_file(a.path, a.relative, a.width, a.height, a.regenerate, box);
    if (!name) return std::unexpected(name.error());
    return "{\"file\":" + json_string(*name) + "}";
  });
}

Result<PreparedCall> image_faces(const CallArgs& args, const ChannelResolver&) {
  auto path = args.string("path");
  if (!path) return std::unexpected(path.error());
  auto relative = args.string("relative");
  if (!relative) return std::unexpected(relative.error());
  auto width = args.u32("width");
  if (!width) return std::unexpected(width.error());
  auto height = args.u32("height");
  if (!height) return std::unexpected(height.error());
  // The result of photo_faces is returned without a converter, so it has to be JSON text already.
  return worker("Face detection failed: ", [path = std::move(*path), relative = std::move(*relative), width = *width,
                                            height = *height] { return photo_faces(path, relative, width, height); });
}

Result<PreparedCall> export_layout(const CallArgs& args, const ChannelResolver& channels) {
  auto path = args.string("path");
  if (!path) return std::unexpected(path.error());
  auto project = args.project("project");
  if (!project) return std::unexpected(project.error());
  auto layout_id = args.string("layoutId");
  if (!layout_id) return std::unexpected(layout_id.error());
  auto output = args.string("output");
  if (!output) return std::unexpected(output.error());
  auto dpi = args.u16("dpi");
  if (!dpi) return std::unexpected(dpi.error());
  auto send = args.channel("onProgress", channels);
  if (!send) return std::unexpected(send.error());
  auto bleed_mm = args.optional_number("bleedMm");
  if (!bleed_mm) return std::unexpected(bleed_mm.error());
  auto cmyk = args.optional_bool("cmyk");
  if (!cmyk) return std::unexpected(cmyk.error());
  auto lossless = args.optional_bool("lossless");
  if (!lossless) return std::unexpected(lossless.error());
  return worker("Export task failed: ", [path = std::move(*path), project = std::move(*project),
                                         layout_id = std::move(*layout_id), output = std::move(*output),
                                         dpi = *dpi, bleed_mm = *bleed_mm, cmyk = *cmyk, lossless = *lossless,
                                         sink = export_progress_sink(std::move(*send))] {
    // Options are built afresh on each run from the captured values; fields not set here keep the
    // defaults of ExportOptions.
    ExportOptions options;
    options.bleed_mm = bleed_mm;
    options.cmyk = cmyk;
    options.lossless = lossless;
    return as_null(export_with_progress(path, project, layout_id, output, dpi, sink, options));
  }, "Export cancelled");
}

// The comma goes before each element except the first: 3 and 7 add "3" and then ",7", giving
// [3,7]. An empty vector gives [].
std::string index_list(const std::vector<std::uint32_t>& indices) {
  std::string out = "[";
  for (std::size_t i = 0; i < indices.size(); ++i) out += (i ? "," : "") + std::to_string(indices[i]);
  return out + "]";
}

// Writes the object by hand, so each piece must bring its own comma. A grid of 4 columns and 3
// rows with flat holding 0 and look_alike empty starts
// {"columns":4,"rows":3,"flat":[0],"lookAlike":[],"flatShare": and the two shares follow.
Result<std::string> as_wire(const Result<PuzzleCheck>& check) {
  if (!check) return std::unexpected(check.error());
  std::string out = "{\"columns\":" + std::to_string(check->grid.columns) +
                    ",\"rows\":" + std::to_string(check->grid.rows) + ",\"flat\":" + index_list(check->flat) +
                    ",\"lookAlike\":" + index_list(check->look_alike) + ",\"flatShare\":";
  append_json_double(out, check->flat_share);
  out += ",\"lookAlikeShare\":";
  append_json_double(out, check->look_alike_share);
  return out + "}";
}

Result<PreparedCall> puzzle_check(const CallArgs& args, const ChannelResolver& channels) {
  auto path = args.string("path");
  if (!path) return std::unexpected(path.error());
  auto project = args.project("project");
  if (!project) return std::unexpected(project.error());
  auto layout_id = args.string("layoutId");
  if (!layout_id) return std::unexpected(layout_id.error());
  auto send = args.channel("onProgress", channels);
  if (!send) return std::unexpected(send.error());
  return worker("Puzzle check failed: ", [path = std::move(*path), project = std::move(*project),
                                          layout_id = std::move(*layout_id),
                                          sink = export_progress_sink(std::move(*send))] {
    // The qb:: qualifier selects the function declared directly in qb, not this command of the
    // same name in the unnamed namespace.
    return as_wire(qb::puzzle_check(path, project, layout_id, sink));
  }, "Puzzle check cancelled");
}

// A missing photo found again by the user: copied back into Media when it is
// the same photo. Answers whether a file was copied.
Result<PreparedCall> locate_media(const CallArgs& args, const ChannelResolver&) {
  auto path = args.string("path");
  if (!path) return std::unexpected(path.error());
  auto project = args.project("project");
  if (!project) return std::unexpected(project.error());
  auto asset_id = args.string("assetId");
  if (!asset_id) return std::unexpected(asset_id.error());
  auto source = args.string("source");
  if (!source) return std::unexpected(source.error());
  return worker("Locate task failed: ", [path = std::move(*path), project = std::move(*project),
                                         asset_id = std::move(*asset_id),
                                         source = std::move(*source)]() -> Result<std::string> {
    auto copied = qb::locate_media(path, project, asset_id, source);
    // Only an error ends here. A false value is a successful answer, meaning that no file was
    // copied.
    if (!copied) return std::unexpected(copied.error());
    return std::string(*copied ? "{\"copied\":true}" : "{\"copied\":false}");
  });
}

Result<PreparedCall> update_target(const CallArgs&, const ChannelResolver&) {
  // On 64-bit x86 Linux this gives {"platform":"linux","arch":"x86_64"}.
  return immediate("{\"platform\":" + json_string(kPlatform) + ",\"arch\":" + json_string(kArch) + "}");
}

// The drop positions of this build's hosts arrive in logical pixels.
Result<PreparedCall> drag_positions_are_logical(const CallArgs&, const ChannelResolver&) {
  return immediate("true");
}

// The eight commands of the editor, then the print checks, preview files, faces and
// found photos it is granted beside them.
constexpr std::array<std::pair<std::string_view, Prepare>, 12> kCommands{{
    {"open_project", open_project},
    {"save_project", save_project},
    {"save_project_as", save_project_as},
    {"import_images", import_images},
    {"image_preview", image_preview},
    {"export_layout", export_layout},
    {"update_target", update_target},
    {"drag_positions_are_logical", drag_positions_are_logical},
    {"puzzle_check", puzzle_check},
    {"preview_file", preview_file_command},
    {"image_faces", image_faces},
    {"locate_media", locate_media},
}};

}  // namespace

// For callers that hold the arguments as text. An unknown command is reported before the text is
// parsed, and commands that ignore their arguments still fail if parsing does.
Result<PreparedCall> prepare_call(std::string_view command, std::string_view args_json,
                                  const ChannelResolver& channels) {
  const auto entry = std::find_if(kCommands.begin(), kCommands.end(),
                                  [&](const auto& c) { return c.first == command; });
  if (entry == kCommands.end()) return fail("Command " + std::string(command) + " not found");
  auto object = parse_call_args(command, args_json);
  if (!object) return std::unexpected(object.error());
  // The parsed object is local to this function, so a command must copy or move out whatever its
  // closure needs later.
  return entry->second(CallArgs(command, *object), channels);
}

// For callers that hold parsed JSON already; apart from the parsing it follows the same steps as
// prepare_call.
Result<PreparedCall> prepare_parsed_call(std::string_view command, const nlohmann::json& args,
                                         const ChannelResolver& channels) {
  const auto entry = std::find_if(kCommands.begin(), kCommands.end(),
                                  [&](const auto& c) { return c.first == command; });
  if (entry == kCommands.end()) return fail("Command " + std::string(command) + " not found");
  // parse_call_args is not involved on this path, so a value such as an array or null is turned
  // away here, before CallArgs looks up names in it.
  if (!args.is_object()) return fail("invalid args for command `" + std::string(command) + "`: not an object");
  return entry->second(CallArgs(command, args), channels);
}

// Runs the call on the calling thread and returns when the work ends. Exceptions thrown by the
// work come back as errors. cancel may be null, which leaves only the work's own outcome.
Result<std::string> run_prepared(const PreparedCall& call, const CancelToken* cancel) {
  if (call.immediate) return *call.immediate;
  // Calling an empty std::function would throw std::bad_function_call, so a call with neither an
  // answer nor work gets a plain error.
  if (!call.work) return fail(call.failure_prefix + "nothing to run");
  // The scope needs a name: an unnamed temporary would be destroyed at the end of this line,
  // before the work starts.
  const CancelScope scope(cancel);
  Result<std::string> answer;
  try {
    answer = call.work();
  } catch (const std::exception& e) {
    // The prefix is added only to exceptions. Errors the work returns itself pass through without
    // it, so an export that throws "disk full" reports "Export task failed: disk full".
    answer = fail(call.failure_prefix + e.what());
  } catch (...) {
    answer = fail(call.failure_prefix + "the task ended by an unknown exception");
  }
  // Applies only to a failed run: work that finished before noticing the token keeps its result.
  // Once the token is set, any failure is reported as the cancellation, whatever its own text,
  // provided the command has such a message.
  if (!answer && cancel && cancel->cancelled() && !call.cancelled_message.empty()) return fail(call.cancelled_message);
  return answer;
}

}  // namespace qb
