#include "SEAssert.h"

#include <atomic>

#ifdef TAMSOREL_CHOOSER_ABORT_ON_ASSERT
#include <cstdio>
#include <cstdlib>
#endif

namespace {

// Checks can fail on any host thread, so both values are atomics; a reader may
// see a count and a text from two different failures, which is good enough
// for a diagnostic.
std::atomic<int32_t> g_failures{0};
std::atomic<const char*> g_last_text{nullptr};
static_assert(std::atomic<int32_t>::is_always_lock_free, "assertion count must be lock-free");
static_assert(std::atomic<const char*>::is_always_lock_free, "assertion text must be lock-free");

}  // namespace

void SEAssertionFailed(const char* text) {
  g_last_text.store(text, std::memory_order_relaxed);
  g_failures.fetch_add(1, std::memory_order_release);
#ifdef TAMSOREL_CHOOSER_ABORT_ON_ASSERT
  std::fprintf(stderr, "assertion failed: %s\n", text);
  std::fflush(stderr);
  std::abort();
#endif
}

int32_t SEAssertionFailures(const char** last_text) {
  const int32_t count = g_failures.load(std::memory_order_acquire);
  if (last_text != nullptr) *last_text = g_last_text.load(std::memory_order_relaxed);
  return count;
}
