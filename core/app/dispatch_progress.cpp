/*
 * Builds the compact JSON progress texts and wraps a call's channel into the sinks that long
 * operations report to. A sink owns its ChannelSend, moved into the closure, so it can outlive the
 * code that made it. On each report it formats the message and hands it to send_message, which
 * turns a thrown exception into a failed Result. The operation therefore sees one kind of failure,
 * however the channel broke.
 */
#include "app/dispatch_progress.h"

#include <exception>

#include "document/json_text.h"

namespace qb {
namespace {

// Sends one message; a transport that throws is a failed send like any other.
// The failure is the channel's own text: the operation that reports progress
// puts its "Cannot report ... progress: " in front.
Result<void> send_message(const ChannelSend& send, const std::string& message) {
  Result<void> sent;
  try {
    sent = send(message);
  } catch (const std::exception& e) {
    // Only exceptions derived from std::exception become a failure here; anything else thrown by
    // the channel passes through to the caller.
    sent = fail(e.what());
  }
  if (!sent) return fail(sent.error());
  return {};
}

}  // namespace

std::string import_progress_message(std::uint64_t completed, std::uint64_t total, std::string_view name) {
  std::string out = "{\"completed\":" + std::to_string(completed) + ",\"total\":" + std::to_string(total) +
                    ",\"name\":";
  // The name is the one free text in the message, so it alone is quoted and escaped; the numbers
  // cannot break the JSON.
  append_json_string(out, name);
  out.push_back('}');
  return out;
}

std::string export_progress_message(const ExportProgress& progress) {
  // The counters are dropped while encoding, even when the caller filled them in.
  if (progress.phase == ExportProgress::Phase::encoding) return "{\"phase\":\"encoding\"}";
  return "{\"phase\":\"rendering\",\"completed\":" + std::to_string(progress.completed) +
         ",\"total\":" + std::to_string(progress.total) + "}";
}

ImportProgressSink import_progress_sink(ChannelSend send) {
  return [send = std::move(send)](std::uint64_t completed, std::uint64_t total, std::string_view name) {
    return send_message(send, import_progress_message(completed, total, name));
  };
}

std::function<Result<void>(std::size_t index, std::string_view message)> import_skip_sink(ChannelSend send) {
  return [send = std::move(send)](std::size_t index, std::string_view message) {
    return send_message(send, "{\"skipped\":" + std::to_string(index) + ",\"message\":" + json_string(message) + "}");
  };
}

ExportProgressSink export_progress_sink(ChannelSend send) {
  return [send = std::move(send)](const ExportProgress& progress) {
    return send_message(send, export_progress_message(progress));
  };
}

std::optional<std::string_view> progress_channel_key(std::string_view command) {
  if (command == "import_images" || command == "export_layout" || command == "puzzle_check") return "onProgress";
  return std::nullopt;
}

}  // namespace qb
