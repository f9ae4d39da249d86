// One pin of a module instance: where its value lives, its last status, and
// MIDI output through it.
#pragma once

#include <cstdint>

#include "SERecords.h"

class SEModule_base;

// Value storage a pin owns when its description names no variable. Four bytes
// on the 32-bit target; the address member makes it pointer-wide elsewhere.
union SEPinStorage {
  int16_t list_value;   // DT_LIST: number of the chosen list entry
  int8_t bool_value;    // DT_BOOL
  float float_value;    // DT_FLOAT
  int32_t word_value;   // the unnamed 32-bit type
  float* sample_buffer; // DT_FSAMPLE: the host's buffer for this pin
};

class SEPin {
 public:
  SEPin();
  virtual ~SEPin() = default;
  SEPin(const SEPin&) = delete;
  SEPin& operator=(const SEPin&) = delete;

  // [host, during Open] Binds the pin to its module. A variable from the
  // pin's description becomes the value's home; without one the pin uses
  // its own storage, cleared, for the types that have a value.
  void Setup(SEModule_base* module, int32_t index, int32_t datatype, void* variable);

  // [audio thread] A status change from the host: the new status is visible
  // to the module's OnPinStatus; a one-off change falls back to static after.
  void OnStatus(int32_t status);

  // [audio thread] Sends one packed MIDI message from this pin, stamped with
  // sampleclock, which must not lie in the past. Inline, defined in
  // SEModule_base.h once the module is complete: every message a module
  // passes on comes through here, and as a call of its own it cost the i686
  // build a stack frame, the arguments stored again and the pin's fields
  // loaded again around the two host calls.
  inline void SendMidi(uint32_t sampleclock, int32_t message);

  void* Value() const { return m_value; }
  SEModule_base* Module() const { return m_module; }
  int32_t Index() const { return m_index; }
  int32_t Status() const { return m_status; }
  int32_t Datatype() const { return m_datatype; }
  const SEPinStorage& Storage() const { return m_storage; }

 private:
  void* m_value = nullptr;             // the module's variable, &m_storage, or null
  SEModule_base* m_module = nullptr;   // owner; null until Setup
  int32_t m_index = 0;                 // position in the module's pin array
  int32_t m_status = ST_STATIC;        // last status the host delivered
  int32_t m_datatype = -1;             // DT_ code; none until Setup
  SEPinStorage m_storage;              // own value storage
};
