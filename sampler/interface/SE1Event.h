// A pending event of one module instance: a copy of the host's event record
// plus the link of the instance's time-ordered list. Internal to the plug-in;
// the host never sees this struct.
#pragma once

#include <cstdint>

struct SE1Event {
    uint32_t time_stamp;  // sample clock at which the event applies
    int32_t kind;         // EK_ constant
    int32_t data1;        // pin status or MIDI message
    int32_t data2;        // pin value or 16-bit MIDI value in the low half
    int32_t extra;        // pin index for EK_PIN_STATUS
    SE1Event* next;       // the following event, or null
};
