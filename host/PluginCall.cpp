/*
 * Keeps one process-wide mark of the plug-in call in progress. A scope saves the mark it finds,
 * sets its own and puts the saved one back at its end, so nested scopes unwind like a stack.
 * Dispatcher opcodes become string literals, which outlive any scope that points at them.
 */
#include "PluginCall.h"

namespace tamsorel {

PluginCallMark& currentPluginCall() {
  static PluginCallMark mark;
  return mark;
}

PluginCallScope::PluginCallScope(const char* what, int32_t voice)
    : m_previousWhat(currentPluginCall().what.load()), m_previousVoice(currentPluginCall().voice.load()) {
  // Only the pointer is kept, so the text must stay valid for as long as the mark can be read.
  currentPluginCall().what.store(what);
  currentPluginCall().voice.store(voice);
}

PluginCallScope::~PluginCallScope() {
  currentPluginCall().what.store(m_previousWhat);
  currentPluginCall().voice.store(m_previousVoice);
}

const char* dispatcherCallName(int32_t opcode) {
  // Both generations number these alike.
  switch (opcode) {
    case 0: return "MD_OPEN";
    case 1: return "MD_CLOSE";
    case 2: return "MD_SET_SAMPLE_RATE";
    case 3: return "MD_SET_BUFFER_SIZE";
    case 6: return "MD_PIN_PROPERTIES";
    case 7: return "MD_ADD_EVENT";
    case 8: return "MD_RESUME";
    case 9: return "MD_MODULE_PROPERTIES";
    case 10: return "MD_EVENTS_EMPTY";
    case 11: return "MD_VERSION";
    case 13: return "MD_PROCESS_INFO";
  }
  return "dispatcher";
}

}  // namespace tamsorel
