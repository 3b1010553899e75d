#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/cancel.h"
#include "common/result.h"

namespace qb {

// A fixed set of worker threads for one call (an export, an import). With no workers every job runs
// on the calling thread, which gives the single-threaded path the same order
// of completion callbacks and therefore the same messages. The workers work
// for the call of the thread that makes the pool: its cancel token is theirs.
class WorkerPool {
 public:
  // 0 asks for one worker per hardware thread; 1 means no workers at all.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

  // Runs `task` on a worker some time later, or right here when there are no
  // workers. The task must not wait for other pool work.
  void submit(std::function<void()> task);

  // Runs job(i) for every i below n, at most `window` items ahead of the
  // oldest item whose `done` has not run, and calls done(i) on the calling
  // thread in increasing order of i. The first failure of a job or of `done`
  // stops handing out items; it is returned once every started job has ended.
  // A cancelled call (cancel_requested) counts as a failure before each job.
  Result<void> ordered_for(std::size_t n, std::size_t window,
                           const std::function<Result<void>(std::size_t)>& job,
                           const std::function<Result<void>(std::size_t)>& done);

 private:
  void worker_loop();

  const CancelToken* cancel_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
};

}  // namespace qb
