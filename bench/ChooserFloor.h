// The module base of the chooser's floor (makeMessageFloor). Its event
// handler lives in ChooserFloor.cpp and the chooser's MIDI handler in
// ReferenceKernels.cpp, as the library keeps its base class and its module in
// files of their own: neither file sees the other's class, so the compiler
// cannot turn the virtual calls into direct ones or inline them, and the
// floor makes every call a message through a module must make.
#pragma once

#include <cstdint>

#include "ReferenceKernels.h"

namespace bench {

class FloorModuleBase {
 public:
  FloorModuleBase(FloorHostCall host, tamsorel::se2::ModuleRecord* record) : m_host(host), m_record(record) {}
  virtual ~FloorModuleBase();
  // Asks the host for the clock (the event must apply now) and hands a MIDI
  // event to onMidi.
  virtual void onEvent(FloorEvent* e);
  virtual void onMidi(uint32_t clock, int32_t message, int16_t input) = 0;

  uint32_t sampleClock() {
    return static_cast<uint32_t>(m_host(m_record, tamsorel::se2::HC_SAMPLE_TIME, 0, 0, nullptr, 0.0f));
  }
  // Never into the past: the clock asked again, then the host's MIDI call.
  void sendMidi(uint32_t clock, int32_t message) {
    if (clock < sampleClock()) return;
    m_host(m_record, tamsorel::se2::HC_SEND_MIDI, 3, message, reinterpret_cast<void*>(static_cast<uintptr_t>(clock)),
           0.0f);
  }

 private:
  FloorHostCall m_host;
  tamsorel::se2::ModuleRecord* m_record;
};

// What the host holds: the record, and the module its entry finds.
struct FloorObject {
  tamsorel::se2::ModuleRecord record;
  FloorModuleBase* module;
};

// The record's event entry.
void floorEventEntry(void* object, FloorEvent* event);

}  // namespace bench
