#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch.h"
#include "export/export.h"
#include "media/import.h"

namespace qb {

// The compact ImportProgress message: {"completed":n,"total":n,"name":"..."}.
std::string import_progress_message(std::uint64_t completed, std::uint64_t total, std::string_view name);

// The compact ExportProgress message: {"phase":"rendering","completed":n,"total":n}
// or {"phase":"encoding"}.
std::string export_progress_message(const ExportProgress& progress);

// Sinks that build each message and send it on a call's channel. A failed
// send answers the channel's own description; the import and the export put
// their "Cannot report ... progress: " in front of it.
ImportProgressSink import_progress_sink(ChannelSend send);
ExportProgressSink export_progress_sink(ChannelSend send);

// Reports a source an import left out: {"skipped":index,"message":"..."}.
std::function<Result<void>(std::size_t index, std::string_view message)> import_skip_sink(ChannelSend send);

// The argument key under which `command` takes its progress channel, if it takes one.
std::optional<std::string_view> progress_channel_key(std::string_view command);

}  // namespace qb
