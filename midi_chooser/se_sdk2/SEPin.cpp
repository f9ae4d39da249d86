#include "SEPin.h"

#include <cstring>

#include "SEAssert.h"
#include "SEModule_base.h"

SEPin::SEPin() { std::memset(&m_storage, 0, sizeof m_storage); }

void SEPin::Setup(SEModule_base* module, int32_t index, int32_t datatype, void* variable) {
  m_module = module;
  m_index = index;
  m_datatype = datatype;
  m_status = ST_STATIC;
  m_value = variable;
  // Every byte: a union's value-initialisation clears only its first member.
  std::memset(&m_storage, 0, sizeof m_storage);
  if (variable != nullptr) return;

  switch (datatype) {
    case DT_FSAMPLE:
      m_storage.sample_buffer = reinterpret_cast<float*>(module->CallHost(HC_PIN_BUFFER, index, 0, nullptr, 0.0f));
      m_value = &m_storage;
      break;
    case DT_LIST:
    case DT_BOOL:
    case DT_FLOAT:
    case DT_WORD32:
      m_value = &m_storage;  // starting at 0, as cleared above
      break;
    default:
      // DT_TEXT, DT_MIDI and the types without a value: nothing to hold.
      break;
  }
}

void SEPin::OnStatus(int32_t status) {
  m_status = status;
  // A pin the host counted but no description bound has no module to tell.
  if (m_module != nullptr) m_module->OnPinStatus(this);
  if (status == ST_ONE_CHANGE) m_status = ST_STATIC;
}
