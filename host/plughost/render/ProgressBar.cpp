/*
 * Keeps one status line on standard error, redrawn in place with a carriage return. update() holds
 * back draws that come too early or too close together, then has progressText() build the line
 * from the share done and the time elapsed. m_shown links it to finish(), which blanks only a line
 * that was drawn.
 */
#include "render/ProgressBar.h"

#include <algorithm>
#include <cstdio>
#include <string>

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

namespace {

// Rounds to the nearest second, so 59.6 gives 1:00.
std::string clockText(double seconds) {
  const long long s = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

}  // namespace

std::string progressText(int64_t done, int64_t total, double elapsedSeconds) {
  constexpr int WIDTH = 40;
  if (total < 1) total = 1;
  const double share = std::min(1.0, std::max(0.0, static_cast<double>(done) / static_cast<double>(total)));
  // Rounds down, so the bar fills only at the full share: 39 of 80 gives 19 marks.
  const int filled = static_cast<int>(share * WIDTH);
  std::string text = "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(WIDTH - filled), '.') + "]";
  char percent[8];
  std::snprintf(percent, sizeof percent, " %3d%%", static_cast<int>(share * 100.0));
  text += percent;
  text += "  " + clockText(elapsedSeconds) + " elapsed";
  // The rate so far holds for the rest: renders run at an even pace.
  if (share > 0.0 && share < 1.0) text += ", about " + clockText(elapsedSeconds * (1.0 - share) / share) + " left";
  return text;
}

bool stderrIsTerminal() { return PLUGHOST_ISATTY(PLUGHOST_FILENO(stderr)) != 0; }

// m_lastDraw copies m_start, so m_start must stay declared first.
ProgressBar::ProgressBar(int64_t total, bool enabled)
    : m_total(total > 0 ? total : 1), m_enabled(enabled), m_start(std::chrono::steady_clock::now()), m_lastDraw(m_start) {}

// Also clears the line when an exception unwinds the render.
ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(int64_t done) {
  if (!m_enabled) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - m_start < std::chrono::milliseconds(500)) return;
  if (m_shown && now - m_lastDraw < std::chrono::milliseconds(100)) return;
  m_lastDraw = now;
  m_shown = true;
  const std::string text = progressText(done, m_total, std::chrono::duration<double>(now - m_start).count());
  std::fprintf(stderr, "\r%s", text.c_str());
  std::fflush(stderr);
}

void ProgressBar::finish() {
  if (!m_shown) return;
  std::fprintf(stderr, "\r%80s\r", "");
  std::fflush(stderr);
  m_shown = false;
}

}  // namespace plughost
