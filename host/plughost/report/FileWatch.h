// Watch mode's eyes: the files a render depends on, polled for changes of
// their modification time, size or existence. Polling works the same on
// every file system and under wine, and a render takes longer than a poll.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace plughost {

class FileWatch {
 public:
  // Replaces the watched files with these, as they are now.
  void watch(const std::vector<std::string>& paths);
  // Watches these files from now on, keeping what was seen of the ones
  // already watched: a change since then still counts.
  void update(const std::vector<std::string>& paths);
  // The watched files that changed since watch() or the last call that
  // found changes (a file that appears or goes counts too).
  std::vector<std::string> changed();
  // Polls every `interval` until a file changes; answers the changed ones.
  std::vector<std::string> waitForChange(std::chrono::milliseconds interval);
  const std::vector<std::string>& paths() const { return m_paths; }

 private:
  struct Stamp {
    bool exists = false;
    int64_t size = 0;
    int64_t time = 0;  // modification time in the file system's own ticks
    bool operator!=(const Stamp& o) const { return exists != o.exists || size != o.size || time != o.time; }
  };
  static Stamp stampOf(const std::string& path);

  std::vector<std::string> m_paths;
  std::vector<Stamp> m_stamps;
};

}  // namespace plughost
