/*
 * Holds a render's warnings as a list without duplicates, in the order they first came; each read
 * or change of the list happens under the mutex of the object that owns it.
 */
#include "report/ReportWarnings.h"

namespace plughost {

RenderWarnings::RenderWarnings(const RenderWarnings& other) : m_warnings(other.list()) {}

RenderWarnings& RenderWarnings::operator=(const RenderWarnings& other) {
  if (this != &other) {
    // Copied under the other object's lock before this one's is taken, so the two are never held
    // at once and crossed assignments cannot deadlock.
    std::vector<ReportWarning> copy = other.list();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_warnings = std::move(copy);
  }
  return *this;
}

void RenderWarnings::add(const std::string& kind, const std::string& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const ReportWarning& w : m_warnings)
    if (w.kind == kind && w.text == text) return;
  m_warnings.push_back({kind, text});
}

std::vector<ReportWarning> RenderWarnings::list() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_warnings;
}

bool RenderWarnings::empty() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_warnings.empty();
}

}  // namespace plughost
