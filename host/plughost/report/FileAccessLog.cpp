/*
 * Notes for each followed path whether it was read or written. On Linux follow() puts an inotify
 * watch on the file's folder, the kernel queues events, and collect() drains them into flags that
 * accessOf() answers, so collect() has to run first for recent activity to show. Elsewhere paths
 * are only registered and their flags stay false.
 */
#include "report/FileAccessLog.h"

#include <filesystem>

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace plughost {

#ifdef __linux__

// Non-blocking, so that the read in collect() returns once the queue is empty instead of stalling
// the render.
FileAccessLog::FileAccessLog() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FileAccessLog::~FileAccessLog() {
  if (m_fd >= 0) ::close(m_fd);
}

bool FileAccessLog::tellsReads() const { return m_fd >= 0; }

void FileAccessLog::follow(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_fd < 0 || m_access.count(path) != 0) return;
  const std::filesystem::path p(path);
  const std::string folder = p.parent_path().empty() ? std::string(".") : p.parent_path().string();
  // The folder is watched rather than the file, so a file that does not exist yet is seen when it
  // is created. Files of one folder share a watch number, which is why the name is part of the
  // key.
  const int wd = inotify_add_watch(m_fd, folder.c_str(),
                                   IN_ACCESS | IN_CLOSE_NOWRITE | IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO);
  m_access[path] = Access{};
  if (wd < 0) return;
  m_folders[wd] = folder;
  m_names[{wd, p.filename().string()}] = path;
}

void FileAccessLog::collect() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_fd < 0) return;
  alignas(inotify_event) char buf[8192];
  for (;;) {
    const ssize_t n = ::read(m_fd, buf, sizeof buf);
    if (n <= 0) break;  // EAGAIN: nothing more for now
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      // Records vary in length: the padded name of e->len bytes follows the fixed header.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->len == 0) continue;
      auto it = m_names.find({e->wd, std::string(e->name)});
      if (it == m_names.end()) continue;
      Access& a = m_access[it->second];
      if (e->mask & (IN_ACCESS | IN_CLOSE_NOWRITE)) a.read = true;
      if (e->mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO)) a.written = true;
    }
  }
}

#else

FileAccessLog::FileAccessLog() = default;
FileAccessLog::~FileAccessLog() = default;
bool FileAccessLog::tellsReads() const { return false; }

void FileAccessLog::follow(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_access.emplace(path, Access{});
}

void FileAccessLog::collect() {}

#endif

FileAccessLog::Access FileAccessLog::accessOf(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_access.find(path);
  return it == m_access.end() ? Access{} : it->second;
}

}  // namespace plughost
