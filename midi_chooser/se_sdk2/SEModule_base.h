// Base class of a processing module: the record the host holds, the opcode
// dispatcher, pin creation, event delivery, the sample clock and the current
// process function.
//
// Threads: the host calls one object from one thread at a time. Dispatcher
// opcodes arrive on the host's control side; events and process calls on its
// audio thread. Nothing here allocates after Open.
#pragma once

#include <cstdint>

#include "SEAssert.h"
#include "SEPin.h"
#include "SERecords.h"

class SEModule_base {
 public:
  SEModule_base(SEHostCallback callback, int32_t host_handle);
  virtual ~SEModule_base();
  SEModule_base(const SEModule_base&) = delete;
  SEModule_base& operator=(const SEModule_base&) = delete;

  // The virtual operations keep this slot order.
  // [audio thread] A pin's status changed; the pin shows the new status.
  virtual void OnPinStatus(SEPin* pin);
  // [audio thread] One host event, delivered at its own sample clock.
  virtual void OnEvent(SEEvent* e);
  // [host, one call per object at a time] One dispatcher opcode.
  virtual intptr_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  // [host] Creates the pins. A module that overrides it calls it first.
  virtual void Open();
  // [host] Just before the object is destroyed by MD_CLOSE.
  virtual void Close();
  virtual void Reserved1();
  // [host] Settings, stored for the module; the host may change them before
  // or after Open.
  virtual void SetSampleRate(float rate);
  virtual void SetBlockSize(int32_t size);
  virtual float SampleRate();
  virtual int32_t BlockSize();
  // [host] Describes pin description number index; false when there is none.
  virtual bool QueryPinProperties(int32_t index, SEPinProperties* properties);
  virtual int32_t Reserved2();
  virtual int32_t Reserved3();
  virtual void OnResume();
  virtual void OnResumeIndex(int32_t index);
  // [audio thread] A MIDI message arrived on the MIDI input numbered input.
  virtual void OnMidi(uint32_t clock, int32_t message, int16_t input);
  virtual void OnOpcode12(int32_t value, int32_t index, void* ptr);

  // [any thread the host calls on] One call to the host; 0 without a callback.
  // Inline, as is SampleClock: a MIDI message passes through both twice.
  intptr_t CallHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f) {
    if (m_callback == nullptr) return 0;
    return m_callback(&m_record, opcode, index, value, ptr, opt);
  }

  // [audio thread] The host's current sample clock.
  uint32_t SampleClock() { return static_cast<uint32_t>(CallHost(HC_SAMPLE_TIME)); }

  // [any host thread] Pin number index. Null when the pins do not exist yet (a contract
  // breach) or when index lies outside them.
  SEPin* PinAt(int32_t index);
  // Number of pins Open created.
  int32_t PinCount() const { return m_pin_count; }

  // [audio thread] Installs a process function; tells the host only when it
  // differs from the current one.
  void SetProcessFunction(const SEProcessRecord& process);

  SEModuleRecord* Record() { return &m_record; }
  const SEProcessRecord& ProcessRecord() const { return m_process; }

  // Whether a description gets a pin: interface-only pins do not, unless
  // they ask for one.
  static bool TakesPin(const SEPinProperties& properties);

  // The process function installed until the module installs its own.
  static void DefaultProcess(void* object, int32_t buffer_offset, int32_t sample_frames);

 private:
  void FreePins();

  SEHostCallback m_callback;    // host callback; null makes every host call 0
  SEModuleRecord m_record;      // what the host holds
  float m_sample_rate;          // 44100 until the host says otherwise
  int32_t m_block_size;         // 1024 until the host says otherwise
  SEPin* m_pins;                // one per host pin, from Open on
  SEProcessRecord m_process;    // current process function
  int32_t m_pin_count;          // entries in m_pins
  // The answer to MD_PROCESS_INFO. Each object has its own, so objects that
  // hosts drive from different threads never write one record together and
  // an answer keeps naming the object that gave it.
  SEProcessInfo m_process_info;
};

inline void SEPin::SendMidi(uint32_t sampleclock, int32_t message) {
  if (m_module == nullptr) return;
  if (!SE_ASSERT(sampleclock >= m_module->SampleClock())) return;
  // The host takes the time stamp in the pointer argument.
  m_module->CallHost(HC_SEND_MIDI, m_index, message,
                     reinterpret_cast<void*>(static_cast<uintptr_t>(sampleclock)), 0.0f);
}
