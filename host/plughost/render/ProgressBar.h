// A one-line progress bar on standard error for long renders on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace plughost {

class ProgressBar {
 public:
  // Shown only when enabled, and only once the render has taken half a
  // second, so short runs print nothing.
  ProgressBar(int64_t total, bool enabled);
  ~ProgressBar();
  void update(int64_t done);
  // Clears the line.
  void finish();

 private:
  int64_t m_total;
  bool m_enabled;
  bool m_shown = false;
  std::chrono::steady_clock::time_point m_start, m_lastDraw;
};

// The bar's line: "[####....]  42%  0:03 elapsed, about 0:04 left".
std::string progressText(int64_t done, int64_t total, double elapsedSeconds);

// True when standard error is a terminal.
bool stderrIsTerminal();

}  // namespace plughost
