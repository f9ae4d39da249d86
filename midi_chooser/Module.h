// The MIDI input chooser: passes the MIDI of one of its inputs to its output,
// all of it or one channel plus system messages, and can silence the old
// selection with All Notes Off when the selection changes.
#pragma once

#include <cstdint>

#include "se_sdk2/SEModule_base.h"

class Module : public SEModule_base {
 public:
  // Hosts older than this lack what the chooser's pins rely on; on them the
  // chooser describes no pins and stays idle.
  static constexpr intptr_t kMinimumHostVersion = 100164;

  // Pins before the first "Add Midi" input.
  static constexpr int32_t kFixedPins = 4;
  static constexpr int32_t kOutPin = 3;

  Module(SEHostCallback callback, int32_t host_handle);
  ~Module() override;

  // [audio thread] Any pin's status event: clamps the choice and, when the
  // selection changed and the option is on, silences the old one.
  void OnPinStatus(SEPin* pin) override;
  // [host, one call per object at a time] Pins, output pin, process function.
  void Open() override;
  // [host, one call per object at a time] The pin table; empty on old hosts.
  bool QueryPinProperties(int32_t index, SEPinProperties* properties) override;
  // [audio thread] Passes the chosen input's messages that the channel
  // filter lets through, at their own time.
  void OnMidi(uint32_t clock, int32_t message, int16_t input) override;

  // [audio thread] The chooser's process function: there is no work per
  // block, so it only tells the host it may stop calling.
  static void ProcessSleep(void* object, int32_t buffer_offset, int32_t sample_frames);

 private:
  void SendAllNotesOff(int16_t channel);
  void Send(uint32_t clock, int32_t message);

  int32_t m_input_count = 0;   // "Add Midi" inputs: host pins beyond the fixed four
  int32_t m_max_choice = -1;   // highest valid Choice
  SEPin* m_out = nullptr;      // "Midi Out", when the host gave it
  int16_t m_channel = -1;      // Channel pin: -1 all, else 0 to 15
  int16_t m_choice = 0;        // Choice pin: the input passed on
  int16_t m_notes_off = 0;     // All-Notes-Off pin: 0 no, else yes
  int16_t m_last_channel = -1; // Channel of the last accepted selection
  int16_t m_last_choice = -1;  // Choice of the last accepted selection; -1 none yet
};
