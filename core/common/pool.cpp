/*
 * Runs tasks on a fixed set of threads that take them from one queue, or directly on the caller
 * when there are no threads. The ordered loop queues one participant per thread; these take
 * indexes in turn and run the job side by side, while the calling thread runs the done step in
 * index order. Job and done steps go through a guard that turns cancellation and standard
 * exceptions into failures, and a failure stops further indexes from being issued.
 */
#include "common/pool.h"

#include <exception>
#include <new>
#include <optional>

namespace qb {

namespace {

Result<void> run_guarded(const std::function<Result<void>(std::size_t)>& fn, std::size_t i) {
  if (cancel_requested()) return fail(cancelled_text());
  try {
    return fn(i);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

// Zero asks for as many threads as the hardware reports; a count of 0 or 1 after that starts none,
// and tasks then run inside submit.
WorkerPool::WorkerPool(unsigned threads) : cancel_(current_cancel_token()) {
  if (threads == 0) threads = std::thread::hardware_concurrency();
  if (threads <= 1) return;
  threads_.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this] { worker_loop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::worker_loop() {
  const CancelScope scope(cancel_);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Stopping ends a worker only once the queue is empty, so tasks queued before destruction
      // still run.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void WorkerPool::submit(std::function<void()> task) {
  if (threads_.empty()) {
    task();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

Result<void> WorkerPool::ordered_for(std::size_t n, std::size_t window,
                                     const std::function<Result<void>(std::size_t)>& job,
                                     const std::function<Result<void>(std::size_t)>& done) {
  if (window == 0) window = 1;
  if (threads_.empty()) {
    for (std::size_t i = 0; i < n; ++i) {
      if (auto r = run_guarded(job, i); !r) return r;
      if (auto r = run_guarded(done, i); !r) return r;
    }
    return {};
  }

  // Shared by the workers taking part in this call; it lives on this frame,
  // so the call returns only after every participant has left.
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::size_t issued = 0;
    std::size_t consumed = 0;
    std::vector<char> finished;
    std::optional<std::string> error;
    unsigned active = 0;
  } st;
  st.finished.assign(n, 0);

  auto participate = [&st, &job, n, window] {
    std::unique_lock lock(st.m);
    for (;;) {
      // With a window of 2, indexes 0 and 1 are issued at once and 2 waits until done(0) has
      // succeeded, which bounds the results waiting to be consumed.
      st.cv.wait(lock, [&] { return st.error || st.issued >= n || st.issued < st.consumed + window; });
      if (st.error || st.issued >= n) break;
      std::size_t i = st.issued++;
      lock.unlock();
      auto r = run_guarded(job, i);
      lock.lock();
      if (!r && !st.error) st.error = r.error();
      st.finished[i] = 1;
      st.cv.notify_all();
    }
    --st.active;
    st.cv.notify_all();
  };

  {
    std::lock_guard lock(mutex_);
    st.active = static_cast<unsigned>(threads_.size());
    for (std::size_t t = 0; t < threads_.size(); ++t) tasks_.emplace_back(participate);
  }
  wake_.notify_all();

  std::unique_lock lock(st.m);
  for (std::size_t i = 0; i < n; ++i) {
    st.cv.wait(lock, [&] { return st.error || st.finished[i]; });
    // A failed job ends the loop even when index i has finished, so done may be skipped for
    // completed indexes.
    if (st.error) break;
    lock.unlock();
    auto r = run_guarded(done, i);
    lock.lock();
    if (!r) {
      st.error = r.error();
      break;
    }
    st.consumed = i + 1;
    st.cv.notify_all();
  }
  st.cv.notify_all();
  st.cv.wait(lock, [&] { return st.active == 0; });
  if (st.error) return fail(*st.error);
  return {};
}

}  // namespace qb
