/*
 * Replaces the global operator new and delete of the executable with versions over malloc and free
 * that keep tallies while a probe is alive. The operators all go through one allocating and one
 * releasing helper, which share global atomics with the probe. A probe clears and arms that state
 * when built and disarms it when destroyed, so probes must not overlap: a second would reset the
 * first one's counts.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<bool> g_failing{false};
std::atomic<int> g_allocations{0};
std::atomic<int> g_frees{0};

void* allocate(std::size_t size) noexcept {
    if (g_counting.load()) {
        // Failure applies only while a probe is counting, and a refused request is not added to
        // the tally.
        if (g_failing.load()) return nullptr;
        ++g_allocations;
    }
    // malloc(0) may return null, which callers would take for lack of memory, so a zero size asks
    // for one byte.
    return std::malloc(size == 0 ? 1 : size);
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    // A block allocated before the probe but freed during its life counts here, so frees can
    // exceed allocations.
    if (g_counting.load()) ++g_frees;
    std::free(p);
}

void* allocateOrThrow(std::size_t size) {
    void* p = allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
}  // namespace

AllocationProbe::AllocationProbe() {
    g_allocations = 0;
    g_frees = 0;
    g_failing = false;
    // Counting starts last, once the tallies and the failure switch are reset.
    g_counting = true;
}

AllocationProbe::~AllocationProbe() {
    g_counting = false;
    g_failing = false;
}

int AllocationProbe::allocations() const { return g_allocations.load(); }
int AllocationProbe::frees() const { return g_frees.load(); }
void AllocationProbe::failAllocations(bool fail) { g_failing = fail; }

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
