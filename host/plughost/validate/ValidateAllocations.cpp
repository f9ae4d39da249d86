#include "validate/ValidateAllocations.h"

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLUGHOST_COUNT_WITH_SANITIZER 1
// The sanitizer runtimes' hook interface; not every compiler ships its header.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void*, size_t),
                                                         void (*onRelease)(const volatile void*));
#elif defined(__linux__)
#define PLUGHOST_COUNT_WITH_INTERPOSER 1
#endif

namespace {

// Constant-initialised thread-locals of the executable live in its static
// TLS block: reading them inside malloc allocates nothing.
thread_local bool t_counting = false;
thread_local int64_t t_count = 0;

inline void note() {
  if (t_counting) ++t_count;
}

}  // namespace

#if defined(PLUGHOST_COUNT_WITH_SANITIZER)

namespace {

void onAllocation(const volatile void*, size_t) { note(); }
void onRelease(const volatile void* p) {
  if (p != nullptr) note();
}

// Installed before main: every allocation from then on passes the hooks.
const bool g_hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onAllocation, onRelease) != 0;

}  // namespace

#elif defined(PLUGHOST_COUNT_WITH_INTERPOSER)

// The C library's own entry points, which glibc exports for exactly this
// use: the definitions below replace malloc and friends for the whole
// process, the plug-ins' libraries included, and forward to these. They must
// be exported from the executable (the build hides symbols by default), or
// a library loaded later binds to the C library's own.
#define PLUGHOST_INTERPOSE extern "C" __attribute__((visibility("default")))
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);

PLUGHOST_INTERPOSE void* malloc(size_t size) noexcept {
  note();
  return __libc_malloc(size);
}

PLUGHOST_INTERPOSE void* calloc(size_t count, size_t size) noexcept {
  note();
  return __libc_calloc(count, size);
}

PLUGHOST_INTERPOSE void* realloc(void* p, size_t size) noexcept {
  note();
  return __libc_realloc(p, size);
}

PLUGHOST_INTERPOSE void* memalign(size_t alignment, size_t size) noexcept {
  note();
  return __libc_memalign(alignment, size);
}

PLUGHOST_INTERPOSE void* aligned_alloc(size_t alignment, size_t size) noexcept {
  note();
  return __libc_memalign(alignment, size);
}

PLUGHOST_INTERPOSE int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  note();
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}

PLUGHOST_INTERPOSE void free(void* p) noexcept {
  if (p != nullptr) note();
  __libc_free(p);
}
}  // extern "C"

#endif

namespace plughost {

bool allocationCountingAvailable() {
#if defined(PLUGHOST_COUNT_WITH_SANITIZER)
  return g_hooksInstalled;
#elif defined(PLUGHOST_COUNT_WITH_INTERPOSER)
  return true;
#else
  return false;
#endif
}

void beginAllocationCount() {
  t_count = 0;
  t_counting = true;
}

int64_t endAllocationCount() {
  t_counting = false;
  return t_count;
}

PauseAllocationCounting::PauseAllocationCounting() : m_was(t_counting) { t_counting = false; }

PauseAllocationCounting::~PauseAllocationCounting() { t_counting = m_was; }

}  // namespace plughost
