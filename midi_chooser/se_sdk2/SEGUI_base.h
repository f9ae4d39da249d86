// Base class of a module's GUI-side object. In this library it answers its
// dispatcher and otherwise does nothing: every hook is empty.
#pragma once

#include <cstdint>

#include "SERecords.h"

// The (index, value) pair that GUI opcodes 3, 4 and 5 hand their hooks.
struct SEGUIWordPair {
  int32_t index;  // 0: the opcode's index argument
  int32_t value;  // 4: the opcode's value argument
};

// What GUI opcode 7 hands its hook.
struct SEGUIIndexedObject {
  int32_t index;       // 0: the opcode's index argument
  SEGUI_base* object;  // 4: the GUI object itself
};

class SEGUI_base {
 public:
  SEGUI_base(SEHostCallback callback, int32_t host_handle);
  virtual ~SEGUI_base();
  SEGUI_base(const SEGUI_base&) = delete;
  SEGUI_base& operator=(const SEGUI_base&) = delete;

  // [host GUI thread, one call per object at a time] One GUI opcode.
  virtual intptr_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);

  // One hook per opcode, in this slot order.
  virtual void OnGuiOpcode0(bool flag);
  virtual void OnGuiOpcode1();
  virtual void OnGuiOpcode2(int32_t index, void* ptr);
  virtual void OnGuiOpcode3(void* ptr, float opt, SEGUIWordPair pair);
  virtual void OnGuiOpcode4(void* ptr, float opt, SEGUIWordPair pair);
  virtual void OnGuiOpcode5(void* ptr, float opt, SEGUIWordPair pair);
  virtual void OnGuiOpcode8(void* ptr);
  virtual void OnGuiOpcode9(void* ptr);
  virtual bool OnGuiOpcode10();
  virtual void OnGuiOpcode11(int32_t index);
  virtual void OnGuiOpcode12(int32_t index);
  virtual void OnGuiOpcode6(int32_t value, int32_t index, void* ptr);
  virtual void OnGuiOpcode7(SEGUIIndexedObject* target);

  SEGUIRecord* Record() { return &m_record; }
  SEHostCallback Callback() const { return m_callback; }

 private:
  SEHostCallback m_callback;  // kept for the host; never called here
  SEGUIRecord m_record;       // what the host holds
};
