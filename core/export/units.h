#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/pool.h"

namespace qb {

// One independently compressed piece of an encoded image: a PNG deflate
// block or a JPEG strip.
struct EncodedUnit {
  std::vector<std::uint8_t> bytes;
  std::uint32_t adler = 1;  // Adler-32 of the unit's uncompressed data alone (PNG)
  std::size_t length = 0;   // its uncompressed length (PNG)
};

// How an encoder splits the canvas. Units cover the rows in order; unit i
// reads canvas rows below end_row(i) only, so it can be compressed as soon as
// those rows are final. compress must be safe to call from any thread.
struct UnitSource {
  std::size_t count = 0;
  std::function<std::uint32_t(std::size_t)> end_row;
  std::function<std::size_t(std::size_t)> raw_bytes;
  std::function<Result<EncodedUnit>(std::size_t)> compress;
};

// Compresses units ahead of encoding while the canvas is still being painted
// (the photos are decoded on one thread, leaving the workers idle), holding at
// most `budget` bytes of results and running at most `max_running` jobs, so
// that it adds little to the memory a decoded photo already takes. The
// destructor waits for jobs in flight.
class Precoder {
 public:
  Precoder(UnitSource source, WorkerPool& pool, std::size_t budget, std::size_t max_running = 4);
  ~Precoder();
  Precoder(const Precoder&) = delete;
  Precoder& operator=(const Precoder&) = delete;

  const UnitSource& source() const { return source_; }

  // Rows above `final_rows` will not change again.
  void advance(std::uint32_t final_rows);
  // Waits until every started unit is finished. Must not be called from a worker.
  void wait();
  // Unit i's result when it was compressed ahead; call after wait().
  std::optional<Result<EncodedUnit>> take(std::size_t i);

 private:
  // Starts the next units while their rows are final and the limits allow.
  void start_more(std::unique_lock<std::mutex>& lock);

  UnitSource source_;
  WorkerPool& pool_;
  std::size_t budget_;
  std::size_t max_running_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::uint32_t final_rows_ = 0;
  std::size_t started_ = 0;
  std::size_t running_ = 0;
  std::size_t held_ = 0;  // bytes of finished results plus estimates for running ones
  std::vector<std::optional<Result<EncodedUnit>>> results_;
};

// Compresses every unit not compressed ahead, in parallel with at most two
// results per worker waiting, and hands each to `write` in order on the
// calling thread. A compression failure is answered as `compress_prefix`
// followed by its text; a failure of `write` unchanged.
Result<void> encode_units(const UnitSource& source, WorkerPool& pool, Precoder* ahead,
                          const std::function<Result<void>(std::size_t, EncodedUnit&)>& write,
                          const std::string& compress_prefix);

}  // namespace qb
