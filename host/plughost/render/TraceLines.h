// The lines of "plughost run --trace". Two runs of one session print the same
// lines: no addresses (a pointer shows as what it stands for: a voice, a text,
// a buffer), pins by number and name, statuses and opcodes by name, every
// number in decimal and MIDI messages as their bytes in hex.
//
//   clock 1024 voice 0 -> HC_SEND_PIN_STATUS pin 20 "Sync" ST_ONE_CHANGE from clock 1024
//   clock 0 voice 1 -> HC_FIRST_CLONE = voice 0
//   clock 512 voice 0 <- pin 5 "Loop" = 1 "On"
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "se1/Se1Host.h"
#include "se2/Se2Host.h"
#include "session/Session.h"

namespace plughost {

// "ST_STATIC", "ST_ONE_CHANGE", "ST_STREAMING", else "status N".
std::string statusName(int32_t status);
// pin 5 "Loop"
std::string pinText(const PinTable& pins, int32_t index);
// A float value as the shortest decimal that reads back as the same float.
std::string floatText(float value);

// A first-generation host call. voiceOf answers the voice whose descriptor
// an address is, or -1. [any thread the plug-in calls from]
std::string traceSe1Call(const tamsorel::Se1HostCall& call, const PinTable& pins,
                         const std::function<int32_t(intptr_t)>& voiceOf);
// A second-generation host call of one voice. [any thread the plug-in calls from]
std::string traceSe2Call(int32_t voice, const tamsorel::Se2HostCall& call, const PinTable& pins);

}  // namespace plughost
