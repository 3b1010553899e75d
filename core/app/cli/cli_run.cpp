#include "app/cli/cli_run.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "app/dispatch_args.h"
#include "app/dispatch_progress.h"
#include "storage/fs.h"

namespace qb {
namespace {

// What the worker hands back to the calling thread: progress messages as
// they are sent, then the answer.
class Mailbox {
 public:
  void post_progress(std::string message) {
    std::lock_guard lock(mutex_);
    progress_.push_back(std::move(message));
    ready_.notify_one();
  }
  void post_answer(Result<std::string> answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
    ready_.notify_one();
  }
  // Delivers progress until the answer has arrived and every message before it is out.
  Result<std::string> drain(const ProgressHandler& on_progress) {
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [&] { return !progress_.empty() || answer_; });
      while (!progress_.empty()) {
        std::string message = std::move(progress_.front());
        progress_.pop_front();
        lock.unlock();
        if (on_progress) on_progress(message);
        lock.lock();
      }
      if (answer_) return std::move(*answer_);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> progress_;
  std::optional<Result<std::string>> answer_;
};

// The page supplies its channel under the channel key; the tool supplies its
// own, so a call written for the page works here unchanged and one written by
// hand need not name a channel at all.
std::string with_channel(std::string_view command, std::string_view args_json) {
  const auto key = progress_channel_key(command);
  if (!key) return std::string(args_json);
  auto args = parse_call_args(command, args_json);
  // Unreadable arguments go on unchanged, so the dispatcher gives its own message.
  if (!args || args->contains(std::string(*key))) return std::string(args_json);
  (*args)[std::string(*key)] = "quiltbox-cli";
  return args->dump();
}

template <typename Args>
Result<std::string> run_any(std::string_view command, const Args& args, const ProgressHandler& on_progress) {
  Mailbox mailbox;
  const ChannelResolver channels = [&mailbox](const nlohmann::json&) -> Result<ChannelSend> {
    return ChannelSend([&mailbox](const std::string& message) -> Result<void> {
      // Drawing touches no file for seconds at a time; the progress it reports
      // is where a cancelled export stops.
      if (fs::file_work_cancelled()) return std::unexpected(fs::error_text(ECANCELED));
      mailbox.post_progress(message);
      return {};
    });
  };
  Result<PreparedCall> call = [&] {
    if constexpr (std::is_same_v<Args, std::string_view>) {
      return prepare_call(command, args, channels);
    } else {
      return prepare_parsed_call(command, args, channels);
    }
  }();
  if (!call) return std::unexpected(call.error());
  if (call->immediate) return run_prepared(*call);

  std::thread worker([&] { mailbox.post_answer(run_prepared(*call)); });
  auto answer = mailbox.drain(on_progress);
  worker.join();
  return answer;
}

}  // namespace

Result<std::string> run_command(std::string_view command, std::string_view args_json,
                                const ProgressHandler& on_progress) {
  const std::string text = with_channel(command, args_json);
  return run_any(command, std::string_view(text), on_progress);
}

Result<std::string> run_call(std::string_view command, nlohmann::json args, const ProgressHandler& on_progress) {
  if (const auto key = progress_channel_key(command); key && args.is_object() && !args.contains(std::string(*key))) {
    args[std::string(*key)] = "quiltbox-cli";
  }
  return run_any(command, args, on_progress);
}

}  // namespace qb
