// Which of the files the plug-in asked the host to resolve it then read or
// wrote. On Linux the kernel tells (inotify on each file's folder, from the
// moment the name was resolved); elsewhere only writes are known, from the
// file's size and time before and after the run.
//
// Threads: follow() runs on whichever thread the plug-in resolved the name
// from, collect() and accessOf() on the render thread; a lock keeps them
// apart.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace plughost {

class FileAccessLog {
 public:
  FileAccessLog();
  ~FileAccessLog();
  FileAccessLog(const FileAccessLog&) = delete;
  FileAccessLog& operator=(const FileAccessLog&) = delete;

  // Starts noting what happens to the file. [any thread]
  void follow(const std::string& path);
  // Takes in what happened so far. [render thread]
  void collect();
  // Can this build tell reads? (Linux: yes.)
  bool tellsReads() const;

  struct Access {
    bool read = false;
    bool written = false;
  };
  // What happened to a followed file since follow(). [render thread]
  Access accessOf(const std::string& path) const;

 private:
  mutable std::mutex m_mutex;
  int m_fd = -1;
  std::map<int, std::string> m_folders;                  // watch -> folder
  std::map<std::pair<int, std::string>, std::string> m_names;  // (watch, file name) -> path followed
  std::map<std::string, Access> m_access;                // by path followed
};

}  // namespace plughost
