// Which call into a plug-in is running, so that a crash inside the plug-in
// can be reported with it. The host library marks every call it makes into
// a plug-in; a signal or exception handler reads the mark. Plain atomics of
// static texts, so reading them is safe in a handler.
#pragma once

#include <atomic>
#include <cstdint>

namespace tamsorel {

struct PluginCallMark {
  std::atomic<const char*> what{nullptr};  // "process", "MD_OPEN", "main", ...; null between calls
  std::atomic<int32_t> voice{-1};          // the instance's voice, or -1
};

// The process-wide mark (the last call begun on any thread).
PluginCallMark& currentPluginCall();

// Marks a call for as long as it lives; the mark before it comes back after.
class PluginCallScope {
 public:
  explicit PluginCallScope(const char* what, int32_t voice = -1);
  ~PluginCallScope();
  PluginCallScope(const PluginCallScope&) = delete;
  PluginCallScope& operator=(const PluginCallScope&) = delete;

 private:
  const char* m_previousWhat;
  int32_t m_previousVoice;
};

// A static name for a first- or second-generation dispatcher opcode
// ("MD_OPEN"), or "dispatcher" for others.
const char* dispatcherCallName(int32_t opcode);

}  // namespace tamsorel

namespace tamsorel {

// f() inside a marked call.
template <typename F>
auto inPluginCall(const char* what, int32_t voice, F&& f) {
  PluginCallScope scope(what, voice);
  return f();
}

}  // namespace tamsorel
