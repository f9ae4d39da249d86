#include "Module.h"

#include <cstdint>

namespace {

// Control Change 123 (All Notes Off), value 0, on the first MIDI channel; the
// channel is added to the low four bits.
constexpr int32_t kAllNotesOff = 0x7BB0;

bool IsSystemMessage(int32_t message) { return (message & 0xF0) == 0xF0; }

}  // namespace

Module::Module(SEHostCallback callback, int32_t host_handle) : SEModule_base(callback, host_handle) {}

Module::~Module() = default;

bool Module::QueryPinProperties(int32_t index, SEPinProperties* properties) {
  if (properties == nullptr) return false;
  if (CallHost(HC_HOST_VERSION) < kMinimumHostVersion) return false;
  // Only the fields each pin names are written; the asker cleared the rest.
  switch (index) {
    case 0:
      properties->name = "Choice";
      properties->direction = DR_IN;
      properties->datatype = DT_LIST;
      properties->variable = &m_choice;
      properties->default_value = "0";
      properties->list = "{AUTO}";
      properties->flags = IO_HOST_HINT;
      return true;
    case 1:
      properties->name = "Channel (All:1-16)";
      properties->direction = DR_IN;
      properties->datatype = DT_LIST;
      properties->variable = &m_channel;
      properties->default_value = "-1";
      properties->list = "All=-1,1=0,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";
      return true;
    case 2:
      properties->name = "All-Notes-Off on Change?";
      properties->direction = DR_IN;
      properties->datatype = DT_LIST;
      properties->variable = &m_notes_off;
      properties->default_value = "0";
      properties->list = "No,Yes";
      return true;
    case 3:
      properties->name = "Midi Out";
      properties->direction = DR_OUT;
      properties->datatype = DT_MIDI;
      properties->variable = nullptr;
      properties->flags = IO_HOST_HINT;
      return true;
    case 4:
      // Repeats: the host may give any number of inputs like this one.
      properties->name = "Add Midi";
      properties->direction = DR_IN;
      properties->datatype = DT_MIDI;
      properties->variable = nullptr;
      properties->default_value = "0";
      properties->flags = IO_REPEAT_LAST | IO_HOST_HINT;
      return true;
    default:
      return false;
  }
}

void Module::Open() {
  SEModule_base::Open();
  m_out = nullptr;

  const int64_t pins = CallHost(HC_PIN_COUNT);
  // A host giving fewer than the fixed pins leaves no inputs, never a
  // negative number of them.
  const int64_t inputs = pins - kFixedPins;
  m_input_count = inputs <= 0 ? 0 : (inputs > INT32_MAX ? INT32_MAX : static_cast<int32_t>(inputs));

  if (CallHost(HC_HOST_VERSION) >= kMinimumHostVersion) {
    // Without a pin 3 there is nothing to send through.
    if (PinCount() > kOutPin) m_out = PinAt(kOutPin);
    SetProcessFunction(SEProcessRecord{&Module::ProcessSleep, 0, 0});
  }
  m_max_choice = m_input_count - 1;
  m_last_channel = -1;
  m_last_choice = -1;
}

void Module::OnPinStatus(SEPin*) {
  if (m_input_count <= 0) return;

  if (m_choice < 0) {
    m_choice = 0;
  } else if (m_choice > m_max_choice) {
    m_choice = static_cast<int16_t>(m_max_choice);
  }

  if (m_last_choice != -1 && m_last_choice <= m_max_choice) {
    if (m_choice == m_last_choice && m_channel == m_last_channel) return;
    // Silence what was passing before the change: the old channel, or all.
    if (m_notes_off != 0) SendAllNotesOff(m_last_channel);
  }
  m_last_choice = m_choice;
  m_last_channel = m_channel;
}

void Module::SendAllNotesOff(int16_t channel) {
  const uint32_t now = SampleClock();
  if (channel == -1) {
    for (int32_t c = 0; c < 16; ++c) Send(now, kAllNotesOff + c);
  } else if (channel >= 0 && channel <= 15) {
    Send(now, kAllNotesOff + channel);
  }
  // Any other value passed no channel messages, so nothing is left sounding;
  // adding it to the status byte would forge a different message.
}

void Module::OnMidi(uint32_t clock, int32_t message, int16_t input) {
  if (input != m_choice) return;
  if (m_channel == -1 || IsSystemMessage(message) || (message & 0x0F) == m_channel) Send(clock, message);
}

void Module::Send(uint32_t clock, int32_t message) {
  if (m_out != nullptr) m_out->SendMidi(clock, message);
}

void Module::ProcessSleep(void* object, int32_t, int32_t) {
  static_cast<SEModule_base*>(object)->CallHost(HC_SLEEP);
}
