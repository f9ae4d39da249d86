#include "render/ThreadWatch.h"

#include <algorithm>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#endif

namespace plughost {

namespace {

std::vector<uint64_t> currentThreads() {
  std::vector<uint64_t> ids;
#ifdef _WIN32
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == self) ids.push_back(entry.th32ThreadID);
  CloseHandle(snapshot);
#else
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') ids.push_back(std::strtoull(e->d_name, nullptr, 10));
    closedir(dir);
  }
#endif
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool stillRunning(uint64_t id) {
#ifdef _WIN32
  HANDLE h = OpenThread(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (h == nullptr) return false;
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
#else
  struct stat st;
  return stat(("/proc/self/task/" + std::to_string(id)).c_str(), &st) == 0;
#endif
}

// The processor time a thread has used so far, in nanoseconds, and whether
// it is blocked on a disk (busy, though it uses no processor time then).
// Negative when the thread cannot be looked at (it has ended).
struct ThreadTime {
  int64_t nanoseconds = -1;
  bool onDisk = false;
};

ThreadTime threadTime(uint64_t id) {
  ThreadTime t;
#ifdef _WIN32
  HANDLE h = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (h == nullptr) return t;
  FILETIME created, exited, kernel, user;
  if (GetThreadTimes(h, &created, &exited, &kernel, &user)) {
    auto ticks = [](const FILETIME& f) { return (static_cast<int64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    t.nanoseconds = (ticks(kernel) + ticks(user)) * 100;
  }
  CloseHandle(h);
#else
  const std::string task = "/proc/self/task/" + std::to_string(id);
  char line[512];
  if (FILE* f = std::fopen((task + "/stat").c_str(), "r")) {
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = '\0';
    // "tid (name) S ...": the name may hold anything, so the fields are
    // counted from its closing parenthesis.
    if (const char* close = std::strrchr(line, ')')) {
      char state = 0;
      unsigned long long user = 0, system = 0;
      if (std::sscanf(close + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &user, &system) == 3) {
        t.onDisk = state == 'D';
        const long hz = sysconf(_SC_CLK_TCK);
        t.nanoseconds = static_cast<int64_t>(user + system) * (1000000000 / (hz > 0 ? hz : 100));
      }
    }
  }
  if (t.nanoseconds < 0) return t;
  // Finer where the kernel keeps it: nanoseconds on the processor.
  if (FILE* f = std::fopen((task + "/schedstat").c_str(), "r")) {
    unsigned long long onCpu = 0;
    if (std::fscanf(f, "%llu", &onCpu) == 1) t.nanoseconds = static_cast<int64_t>(onCpu);
    std::fclose(f);
  }
#endif
  return t;
}

// How long a thread is looked at before it counts as waiting, and the share
// of that span it may use. Longer than the sleeps of a thread that polls
// for its work, so one woken to work is seen working. Windows counts
// processor time by clock ticks of 10 to 16 ms, so it is looked at longer.
#ifdef _WIN32
constexpr std::chrono::milliseconds kLookSpan{40};
#else
constexpr std::chrono::milliseconds kLookSpan{10};
#endif
constexpr int64_t kWaitingShareDivisor = 4;  // under a quarter of the span

// Waits until the thread has ended (true) or, with `orWaiting`, until it
// spent a whole span next to idle (true, `waiting` set); false when it was
// still busy at the deadline.
bool awaitThread(uint64_t id, bool orWaiting, std::chrono::steady_clock::time_point deadline, bool& waiting) {
  waiting = false;
  while (stillRunning(id)) {
    if (!orWaiting) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const ThreadTime before = threadTime(id);
    const auto from = std::chrono::steady_clock::now();
    const auto until = from + kLookSpan;
    bool ended = false;
    bool onDisk = before.onDisk;
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!stillRunning(id)) {
        ended = true;
        break;
      }
      onDisk |= threadTime(id).onDisk;
    }
    if (ended) break;
    const ThreadTime after = threadTime(id);
    // A thread whose time cannot be read counts as busy: it is waited for,
    // up to the deadline, as one that works.
    const bool known = before.nanoseconds >= 0 && after.nanoseconds >= 0;
    const int64_t span = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - from).count();
    if (known && !onDisk && (after.nanoseconds - before.nanoseconds) * kWaitingShareDivisor < span) {
      waiting = true;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return true;
}

}  // namespace

ThreadWatch::ThreadWatch() { std::thread([] {}).join(); }

void ThreadWatch::mark() { m_known = currentThreads(); }

std::vector<uint64_t> ThreadWatch::freshSinceMark() const {
  std::vector<uint64_t> fresh;
  const std::vector<uint64_t> now = currentThreads();
  std::set_difference(now.begin(), now.end(), m_known.begin(), m_known.end(), std::back_inserter(fresh));
  return fresh;
}

bool ThreadWatch::waitForNew(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool waiting = false;
  for (uint64_t id : freshSinceMark())
    if (!awaitThread(id, false, deadline, waiting)) return false;
  return true;
}

bool ThreadWatch::settle(std::chrono::milliseconds timeout) {
  std::vector<uint64_t> watched = freshSinceMark();
  for (uint64_t id : m_waiting)
    if (std::find(watched.begin(), watched.end(), id) == watched.end()) watched.push_back(id);
  m_waiting.clear();
  m_known = currentThreads();  // a thread seen here is not fresh at the next settle
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool settled = true;
  for (uint64_t id : watched) {
    bool waiting = false;
    // One still busy when the time is up is let go, so later blocks do not
    // wait for it again.
    if (!awaitThread(id, true, deadline, waiting)) settled = false;
    if (waiting && stillRunning(id)) m_waiting.push_back(id);
  }
  return settled;
}

bool ThreadWatch::waitForWatched(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool waiting = false;
  bool ended = true;
  for (uint64_t id : m_waiting)
    if (!awaitThread(id, false, deadline, waiting)) ended = false;
  m_waiting.clear();
  return ended;
}

}  // namespace plughost
