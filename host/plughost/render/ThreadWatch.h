// Waiting for the threads a plug-in starts on its own.
//
// The sampler saves and reloads its recording on threads it starts and never
// joins. A live host cannot wait for them, but an offline render can: after
// a block that delivered pin changes, plughost waits until every thread that
// appeared during the block has ended, so the next block sees the finished
// work and the same session always renders the same file.
//
// A thread may also wait for the blocks to come: a save of a long recording
// has the audio thread copy it a slice per block while the save thread
// sleeps. Such a thread is not waited for (that would stall the render until
// the time is up); it stays watched, and after every later block plughost
// waits again until it has ended or is waiting once more. A thread counts as
// waiting when it took next to no processor time over a short span, which a
// thread doing its work (converting, writing) does not.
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
  // Waits until every thread started since mark() and every one still
  // watched from earlier blocks has ended or is waiting; answers false when
  // one is still busy when the time is up. [render thread]
  bool settle(std::chrono::milliseconds timeout);
  // Whether threads from earlier blocks are still watched. [render thread]
  bool watching() const { return !m_waiting.empty(); }
  // Waits until every watched thread has ended (the plug-in's instances are
  // closed, so nothing they wait for comes any more); false when the time is
  // up first. [render thread]
  bool waitForWatched(std::chrono::milliseconds timeout);

 private:
  std::vector<uint64_t> freshSinceMark() const;

  std::vector<uint64_t> m_known;
  std::vector<uint64_t> m_waiting;  // alive, and waiting when last looked at
};

}  // namespace plughost
