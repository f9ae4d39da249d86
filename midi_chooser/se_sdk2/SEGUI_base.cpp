/*
 * Routes a host's GUI opcodes to virtual hooks. The record filled in by the constructor carries
 * the entry function and the object's own address, so a plain function call finds its way back to
 * Dispatch, which arranges the arguments for one hook. The hooks here do nothing until a derived
 * class overrides them. Opcode 1 destroys the object, so it must come last.
 */
#include "SEGUI_base.h"

#include <cstring>

namespace {

// [host GUI thread, one call per object at a time]
intptr_t GuiDispatcherEntry(SEGUIRecord* record, int32_t opcode, int32_t index, int32_t value,
                            void* ptr, float opt) {
  return static_cast<SEGUI_base*>(record->object)->Dispatch(opcode, index, value, ptr, opt);
}

}  // namespace

SEGUI_base::SEGUI_base(SEHostCallback callback, int32_t host_handle) : m_callback(callback), m_record() {
  std::memset(&m_record, 0, sizeof m_record);
  m_record.magic = SE_GUI_MAGIC;
  m_record.version = SE_RECORD_VERSION;
  m_record.dispatcher = &GuiDispatcherEntry;
  m_record.host_handle = host_handle;
  // The entry function casts this back to SEGUI_base, so it must hold a base pointer.
  m_record.object = this;
}

SEGUI_base::~SEGUI_base() = default;

intptr_t SEGUI_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  switch (static_cast<uint32_t>(opcode)) {
    case 0:
      // Only an index of exactly 1 gives true; 2 or -1 gives false.
      OnGuiOpcode0(index == 1);
      return 0;
    case 1:
      OnGuiOpcode1();
      // The record is a member and dies here too, so nothing may touch either afterwards.
      delete this;
      return 1;
    case 2:
      OnGuiOpcode2(index, ptr);
      return 0;
    case 3:
      OnGuiOpcode3(ptr, opt, SEGUIWordPair{index, value});
      return 0;
    case 4:
      OnGuiOpcode4(ptr, opt, SEGUIWordPair{index, value});
      return 0;
    case 5:
      OnGuiOpcode5(ptr, opt, SEGUIWordPair{index, value});
      return 0;
    case 6:
      OnGuiOpcode6(value, index, ptr);
      return 0;
    case 7: {
      // Lives on the stack, so a hook must not keep its address.
      SEGUIIndexedObject target{index, this};
      OnGuiOpcode7(&target);
      return 0;
    }
    case 8:
      OnGuiOpcode8(ptr);
      return 0;
    case 9:
      OnGuiOpcode9(ptr);
      return 0;
    case 10:
      return OnGuiOpcode10() ? 1 : 0;
    case 11:
      OnGuiOpcode11(index);
      return 0;
    case 12:
      OnGuiOpcode12(index);
      return 0;
    default:
      return 0;
  }
}

void SEGUI_base::OnGuiOpcode0(bool) {}
void SEGUI_base::OnGuiOpcode1() {}
void SEGUI_base::OnGuiOpcode2(int32_t, void*) {}
void SEGUI_base::OnGuiOpcode3(void*, float, SEGUIWordPair) {}
void SEGUI_base::OnGuiOpcode4(void*, float, SEGUIWordPair) {}
void SEGUI_base::OnGuiOpcode5(void*, float, SEGUIWordPair) {}
void SEGUI_base::OnGuiOpcode8(void*) {}
void SEGUI_base::OnGuiOpcode9(void*) {}
bool SEGUI_base::OnGuiOpcode10() { return false; }
void SEGUI_base::OnGuiOpcode11(int32_t) {}
void SEGUI_base::OnGuiOpcode12(int32_t) {}
void SEGUI_base::OnGuiOpcode6(int32_t, int32_t, void*) {}
void SEGUI_base::OnGuiOpcode7(SEGUIIndexedObject*) {}
