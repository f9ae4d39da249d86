// Waiting for the threads a plug-in starts on its own.
//
// The sampler saves and reloads its recording on threads it starts and never
// joins. A live host cannot wait for them, but an offline render can: after
// a block that delivered pin changes, plughost waits until every thread that
// appeared during the block has ended, so the next block sees the finished
// work and the same session always renders the same file.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace plughost {

class ThreadWatch {
 public:
  // Starts and joins one thread of its own first: some runtimes (the thread
  // sanitizer's, for one) start a lasting helper thread the first time a
  // program starts a thread, and that one must not count as the plug-in's.
  // [render thread]
  ThreadWatch();
  // Remembers the threads the process has now. [render thread]
  void mark();
  // Waits until every thread started since mark() has ended, or the time is
  // up; answers false when one is still running then. [render thread]
  bool waitForNew(std::chrono::milliseconds timeout);

 private:
  std::vector<uint64_t> m_known;
};

}  // namespace plughost
