#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/cancel.h"
#include "common/result.h"

namespace qb {

// Sends one compact JSON progress message on a call's channel; fails with
// the transport's description of the problem.
using ChannelSend = std::function<Result<void>(const std::string& message)>;

// Turns the argument value under a channel key into a sender. A failure is a
// decoding description and ends the call like any bad argument.
using ChannelResolver = std::function<Result<ChannelSend>(const nlohmann::json& handle)>;

// A call whose name matched and whose arguments decoded.
struct PreparedCall {
  // Immediate commands: the compact JSON result, computed on the dispatching thread.
  std::optional<std::string> immediate;
  // Worker commands: runs the operation on a pool thread and answers the
  // compact JSON result or the operation's message unchanged.
  std::function<Result<std::string>()> work;
  // Put before the pool's description when the work aborts (throws).
  std::string failure_prefix;
  // The answer of a call cancelled before it finished, for the long
  // commands that report progress; empty for the others.
  std::string cancelled_message;
};

// Matches the command name and decodes its arguments in table order, without
// touching the disk. A failure is the exact message the page receives.
Result<PreparedCall> prepare_call(std::string_view command, std::string_view args_json,
                                  const ChannelResolver& channels);

// The same from arguments already parsed. Their strings are taken as they are:
// a file name that is not UTF-8 keeps its bytes, which no JSON text can carry.
Result<PreparedCall> prepare_parsed_call(std::string_view command, const nlohmann::json& args,
                                         const ChannelResolver& channels);

// Runs prepared work on the calling thread; an exception escaping the work
// becomes failure_prefix + its description. With `cancel`, the work runs for
// that token (CancelScope), and when it fails once the token is set the
// answer is cancelled_message: whatever step the cancel stopped, nothing of
// the call is left. Work that finished all the same answers as it would.
Result<std::string> run_prepared(const PreparedCall& call, const CancelToken* cancel = nullptr);

}  // namespace qb
