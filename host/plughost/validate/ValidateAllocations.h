// Counting what a plug-in allocates and frees while plughost validate has it
// inside a process call or an event delivery.
//
// Counting is per thread and only between begin and end, so the host's own
// work elsewhere never counts; the host callbacks the plug-in makes inside
// such a window are paused (PauseAllocationCounting), since it is the host's
// bookkeeping that allocates there, not the plug-in. Linux builds count
// through a malloc interposer in the plughost executable, sanitizer builds
// through the sanitizer's allocation hooks; Windows builds have neither.
#pragma once

#include <cstdint>

namespace plughost {

// Whether this build can count at all.
bool allocationCountingAvailable();

// Starts counting allocations and releases made on the calling thread.
// [any thread]
void beginAllocationCount();
// Stops counting on the calling thread and answers how many were made since
// beginAllocationCount. [the thread that began]
int64_t endAllocationCount();

// Nothing the calling thread allocates while this lives is counted.
// [any thread]
class PauseAllocationCounting {
 public:
  PauseAllocationCounting();
  ~PauseAllocationCounting();
  PauseAllocationCounting(const PauseAllocationCounting&) = delete;
  PauseAllocationCounting& operator=(const PauseAllocationCounting&) = delete;

 private:
  bool m_was;
};

}  // namespace plughost
