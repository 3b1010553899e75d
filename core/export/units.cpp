/*
 * Compresses the units of an image in parallel and hands them to a writer in order. While the
 * canvas is being painted, Precoder starts units whose rows are final; encode_units later takes
 * those results and compresses the rest itself. The counters and results are shared with the jobs
 * under mutex_.
 */
#include "export/units.h"

#include <algorithm>
#include <exception>

namespace qb {

// A limit of 0 would start nothing, so it is raised to 1.
Precoder::Precoder(UnitSource source, WorkerPool& pool, std::size_t budget, std::size_t max_running)
    : source_(std::move(source)), pool_(pool), budget_(budget), max_running_(std::max<std::size_t>(1, max_running)) {
  results_.resize(source_.count);
}

Precoder::~Precoder() { wait(); }

void Precoder::advance(std::uint32_t final_rows) {
  std::unique_lock lock(mutex_);
  // A smaller value arriving later does not take back rows already declared final.
  final_rows_ = std::max(final_rows_, final_rows);
  start_more(lock);
}

void Precoder::start_more(std::unique_lock<std::mutex>& lock) {
  // Units start strictly in order, so one that must wait holds back those after it. With budget
  // 100 and two running units of 40 raw bytes, a third waits (120); once the first shrinks to 10,
  // the total is 90 and it starts.
  while (started_ < source_.count && source_.end_row(started_) <= final_rows_ && running_ < max_running_ &&
         held_ + source_.raw_bytes(started_) <= budget_) {
    const std::size_t i = started_++;
    const std::size_t estimate = source_.raw_bytes(i);
    held_ += estimate;
    ++running_;
    // The job locks mutex_ itself and may run inside submit when the pool has no workers, so
    // holding the lock here would deadlock.
    lock.unlock();
    pool_.submit([this, i, estimate] {
      Result<EncodedUnit> r = fail("out of memory");
      try {
        r = source_.compress(i);
      } catch (const std::exception& e) {
        // An escaping exception would skip the decrement of running_ and leave wait() blocked.
        r = fail(e.what());
      }
      std::unique_lock done(mutex_);
      // Replaces the estimate with the real size; a failure holds nothing.
      held_ = held_ - estimate + (r ? r->bytes.size() : 0);
      results_[i] = std::move(r);
      --running_;
      // Without workers the loop that submitted this job goes on by itself.
      if (pool_.workers() > 0) start_more(done);
      finished_.notify_all();
    });
    lock.lock();
  }
}

void Precoder::wait() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return running_ == 0; });
}

std::optional<Result<EncodedUnit>> Precoder::take(std::size_t i) {
  std::lock_guard lock(mutex_);
  if (i >= started_ || !results_[i]) return std::nullopt;
  auto r = std::move(results_[i]);
  results_[i].reset();
  if (*r) held_ -= (*r)->bytes.size();
  return r;
}

Result<void> encode_units(const UnitSource& source, WorkerPool& pool, Precoder* ahead,
                          const std::function<Result<void>(std::size_t, EncodedUnit&)>& write,
                          const std::string& compress_prefix) {
  // A unit still running would look absent to take() and be compressed twice.
  if (ahead) ahead->wait();
  std::vector<std::optional<EncodedUnit>> slots(source.count);
  const std::size_t window = std::max<std::size_t>(2, std::size_t{2} * pool.workers());
  auto r = pool.ordered_for(
      source.count, window,
      [&](std::size_t i) -> Result<void> {
        if (ahead) {
          // Results are matched by index alone, so source must split the canvas as the precoder's
          // source does.
          if (auto done = ahead->take(i)) {
            if (!*done) return fail(compress_prefix + done->error());
            slots[i] = std::move(**done);
            return {};
          }
        }
        auto unit = source.compress(i);
        if (!unit) return fail(compress_prefix + unit.error());
        slots[i] = std::move(*unit);
        return {};
      },
      [&](std::size_t i) -> Result<void> {
        auto written = write(i, *slots[i]);
        // Frees the bytes as soon as they are written, so memory follows the window and not the
        // whole image.
        slots[i].reset();
        return written;
      });
  return r;
}

}  // namespace qb
