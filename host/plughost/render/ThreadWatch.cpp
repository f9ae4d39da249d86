#include "render/ThreadWatch.h"

#include <algorithm>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <cstdlib>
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

}  // namespace

ThreadWatch::ThreadWatch() { std::thread([] {}).join(); }

void ThreadWatch::mark() { m_known = currentThreads(); }

bool ThreadWatch::waitForNew(std::chrono::milliseconds timeout) {
  std::vector<uint64_t> fresh;
  const std::vector<uint64_t> now = currentThreads();
  std::set_difference(now.begin(), now.end(), m_known.begin(), m_known.end(), std::back_inserter(fresh));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (uint64_t id : fresh) {
    while (stillRunning(id)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

}  // namespace plughost
