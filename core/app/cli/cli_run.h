#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace qb {

// Receives each progress message, compact JSON text, on the calling thread in
// the order the operation sent them.
using ProgressHandler = std::function<void(const std::string& message)>;

// Runs one command the way the desktop shell does: decoded on the calling
// thread, the operation on a worker thread, its progress messages handed
// back to the calling thread in order before the answer. A command that
// takes a progress channel gets the tool's own channel; when the arguments
// name none, one is added. Answers the compact JSON result or the message.
Result<std::string> run_command(std::string_view command, std::string_view args_json,
                                const ProgressHandler& on_progress);

// The same with arguments already parsed, whose strings (paths above all)
// reach the command byte for byte.
Result<std::string> run_call(std::string_view command, nlohmann::json args, const ProgressHandler& on_progress);

}  // namespace qb
