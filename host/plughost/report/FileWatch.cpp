/*
 * Finds changed files by comparing stored stamps of existence, size and modification time with
 * fresh ones. m_paths and m_stamps run in parallel, index by index, with each path held once, so
 * both are always rebuilt together. changed() stores the new stamp as it reports a file, which
 * tells each change once, and waitForChange() polls it.
 */
#include "report/FileWatch.h"

#include <algorithm>
#include <filesystem>
#include <thread>

namespace plughost {

namespace fs = std::filesystem;

FileWatch::Stamp FileWatch::stampOf(const std::string& path) {
  Stamp s;
  std::error_code ec;
  const auto time = fs::last_write_time(path, ec);
  if (ec) return s;
  const auto size = fs::file_size(path, ec);
  s.exists = true;
  // -1 keeps a size that could not be read apart from an empty file.
  s.size = ec ? -1 : static_cast<int64_t>(size);
  s.time = static_cast<int64_t>(time.time_since_epoch().count());
  return s;
}

void FileWatch::watch(const std::vector<std::string>& paths) {
  m_paths.clear();
  for (const std::string& p : paths)
    if (std::find(m_paths.begin(), m_paths.end(), p) == m_paths.end()) m_paths.push_back(p);
  m_stamps.clear();
  for (const std::string& p : m_paths) m_stamps.push_back(stampOf(p));
}

void FileWatch::update(const std::vector<std::string>& paths) {
  std::vector<std::string> newPaths;
  std::vector<Stamp> newStamps;
  for (const std::string& p : paths) {
    if (std::find(newPaths.begin(), newPaths.end(), p) != newPaths.end()) continue;
    // This searches the old lists, so they may be replaced only after the loop.
    const auto known = std::find(m_paths.begin(), m_paths.end(), p);
    newPaths.push_back(p);
    newStamps.push_back(known != m_paths.end() ? m_stamps[static_cast<size_t>(known - m_paths.begin())] : stampOf(p));
  }
  m_paths = std::move(newPaths);
  m_stamps = std::move(newStamps);
}

std::vector<std::string> FileWatch::changed() {
  std::vector<std::string> out;
  for (size_t i = 0; i < m_paths.size(); ++i) {
    const Stamp now = stampOf(m_paths[i]);
    if (now != m_stamps[i]) {
      out.push_back(m_paths[i]);
      m_stamps[i] = now;
    }
  }
  return out;
}

// Needs at least one watched path: with none, changed() stays empty and the loop does not end.
std::vector<std::string> FileWatch::waitForChange(std::chrono::milliseconds interval) {
  for (;;) {
    std::vector<std::string> c = changed();
    if (!c.empty()) {
      // Editors and copies write in several steps: wait until the files
      // hold still for one interval before rendering.
      for (;;) {
        // With an interval of 200 ms, a growing copy is reported only after a 200 ms pause in
        // which its stamp stood still.
        std::this_thread::sleep_for(interval);
        const std::vector<std::string> more = changed();
        if (more.empty()) break;
        for (const std::string& m : more)
          if (std::find(c.begin(), c.end(), m) == c.end()) c.push_back(m);
      }
      return c;
    }
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace plughost
