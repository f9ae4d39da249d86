// The warnings of one render: things that did not stop the run but that a
// user would want to know about (a clipped mix, a file the plug-in looked
// for and did not find, an event the run never reached). Each is one line in
// the text report and one entry in the JSON report; with --strict any of
// them makes the run fail.
//
// Threads: the renderer adds from the render thread, the plug-in rigs from
// whichever thread the plug-in calls the host on, so the collection keeps
// its own lock.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace plughost {

struct ReportWarning {
  // A short fixed word for machines and tests: "clipping", "beyond-full-scale",
  // "nan", "infinite", "event-after-end", "input-rate", "missing-file",
  // "default-file-name", "no-outputs", "path-too-long", ...
  std::string kind;
  // The line a user reads, without the "warning: " in front.
  std::string text;
};

class RenderWarnings {
 public:
  RenderWarnings() = default;
  RenderWarnings(const RenderWarnings& other);
  RenderWarnings& operator=(const RenderWarnings& other);

  // Adds a warning; the same kind and text twice is kept once, so a check
  // that runs for every voice or every block says it only once.
  // [any thread]
  void add(const std::string& kind, const std::string& text);
  // The warnings in the order they were first added. [any thread]
  std::vector<ReportWarning> list() const;
  bool empty() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<ReportWarning> m_warnings;
};

}  // namespace plughost
