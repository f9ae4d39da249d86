// The base half of the chooser's floor: the record's event entry and the
// base's event handler (see ChooserFloor.h).

#include "ChooserFloor.h"

namespace bench {

FloorModuleBase::~FloorModuleBase() = default;

void FloorModuleBase::onEvent(FloorEvent* e) {
  if (e->timeStamp != sampleClock()) return;
  if (e->type == tamsorel::se2::ET_MIDI) onMidi(e->timeStamp, e->message, static_cast<int16_t>(e->input));
}

void floorEventEntry(void* object, FloorEvent* event) { static_cast<FloorObject*>(object)->module->onEvent(event); }

}  // namespace bench
