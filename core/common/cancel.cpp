/*
 * Answers whether the running work should stop, from one process-wide flag and a token kept per
 * thread, which scopes swap in and put back as they nest.
 */
#include "common/cancel.h"

#include <cerrno>
#include <system_error>

namespace qb {
namespace {

// A signal handler may only touch a lock-free atomic.
std::atomic<bool> all_cancelled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

thread_local const CancelToken* current = nullptr;

}  // namespace

const CancelToken* current_cancel_token() { return current; }

CancelScope::CancelScope(const CancelToken* token) : previous_(current) { current = token; }

// Nested scopes must end in reverse order, on the thread that opened them.
CancelScope::~CancelScope() { current = previous_; }

void cancel_all_work() { all_cancelled.store(true); }

bool cancel_requested() {
  if (all_cancelled.load(std::memory_order_relaxed)) return true;
  const CancelToken* token = current;
  return token != nullptr && token->cancelled();
}

std::string cancelled_text() { return std::generic_category().message(ECANCELED); }

}  // namespace qb
