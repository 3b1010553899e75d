#pragma once

#include <atomic>
#include <string>

namespace qb {

// A request to stop one running call early. The work polls it: the file
// calls of storage/fs refuse with -ECANCELED once it is set, so the call
// fails at its next step and undoes what it made as any failed call does,
// and the long loops that touch no file for seconds (drawing, encoding,
// decoding) stop at their next band of rows. Set from any thread; it cannot
// be taken back.
class CancelToken {
 public:
  void cancel() { requested_.store(true, std::memory_order_relaxed); }
  bool cancelled() const { return requested_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> requested_{false};
};

// The token of the call this thread works for, or null. A WorkerPool's
// threads work for the call of the thread that made the pool.
const CancelToken* current_cancel_token();

// Makes `token` this thread's for the scope's life.
class CancelScope {
 public:
  explicit CancelScope(const CancelToken* token);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  const CancelToken* previous_;
};

// Cancels all work of the process from now on, whatever call it belongs to.
// Async-signal-safe: the command-line tool calls it from its signal handlers.
void cancel_all_work();

// Whether all work or this thread's call has been cancelled.
bool cancel_requested();

// The failure text of work that stopped because it was cancelled.
std::string cancelled_text();

}  // namespace qb
