#include "render/ProgressBar.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define PLUGHOST_ISATTY _isatty
#define PLUGHOST_FILENO _fileno
#else
#include <unistd.h>
#define PLUGHOST_ISATTY isatty
#define PLUGHOST_FILENO fileno
#endif

namespace plughost {

bool stderrIsTerminal() { return PLUGHOST_ISATTY(PLUGHOST_FILENO(stderr)) != 0; }

ProgressBar::ProgressBar(int64_t total, bool enabled)
    : m_total(total > 0 ? total : 1), m_enabled(enabled), m_start(std::chrono::steady_clock::now()), m_lastDraw(m_start) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(int64_t done) {
  if (!m_enabled) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - m_start < std::chrono::milliseconds(500)) return;
  if (m_shown && now - m_lastDraw < std::chrono::milliseconds(100)) return;
  m_lastDraw = now;
  m_shown = true;
  constexpr int WIDTH = 40;
  const double share = static_cast<double>(done) / static_cast<double>(m_total);
  const int filled = static_cast<int>(share * WIDTH);
  char bar[WIDTH + 1];
  for (int i = 0; i < WIDTH; ++i) bar[i] = i < filled ? '#' : '.';
  bar[WIDTH] = '\0';
  std::fprintf(stderr, "\r[%s] %3d%%", bar, static_cast<int>(share * 100.0));
  std::fflush(stderr);
}

void ProgressBar::finish() {
  if (!m_shown) return;
  std::fprintf(stderr, "\r%60s\r", "");
  std::fflush(stderr);
  m_shown = false;
}

}  // namespace plughost
