/*
 * Turns one host call, of either plug-in generation, into one line of trace text. Both trace
 * functions build the same beginning from clock, voice and opcode name, then add what matters for
 * that opcode; an opcode without a case of its own gets a general form with its raw numbers.
 * Nothing is kept between calls, but some answers are addresses of text, so a line has to be made
 * while that memory is still valid.
 */
#include "render/TraceLines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/MidiFile.h"

namespace plughost {

namespace {

// For example "clock 480 voice 1 -> " and then the opcode's name.
std::string head(uint32_t clock, int32_t voice, const std::string& opcode) {
  return "clock " + std::to_string(clock) + " voice " + std::to_string(voice) + " -> " + opcode;
}

// A text the host itself holds (its copy of a pin's text, or the path it
// wrote into the plug-in's buffer), quoted; control bytes as \xNN.
std::string quotedText(const char* text, size_t capacity) {
  // Without quotes, so a missing text differs from an empty one, which gives "".
  if (text == nullptr) return "none";
  std::string out = "\"";
  // The capacity stops the loop when a full buffer has no terminator.
  for (size_t i = 0; i < capacity && text[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Compared as unsigned, so bytes from 0x80 up, as in UTF-8, pass unchanged. Quotes and
    // backslashes are escaped too, a quote as \x22, which keeps the end of the text clear.
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += text[i];
    }
  }
  return out + "\"";
}

// The pointer shows only as null or set, while the answer is printed as a number.
std::string otherCall(const std::string& name, int32_t index, int32_t value, intptr_t ptr, intptr_t answer) {
  return name + " index " + std::to_string(index) + " value " + std::to_string(value) + " ptr " +
         (ptr == 0 ? "null" : "set") + " = " + std::to_string(static_cast<long long>(answer));
}

}  // namespace

std::string statusName(int32_t status) {
  switch (status) {
    case 0: return "ST_STATIC";
    case 1: return "ST_ONE_CHANGE";
    case 2: return "ST_STREAMING";
  }
  return "status " + std::to_string(status);
}

// The name is added only if the table knows the index; otherwise the number stands alone.
std::string pinText(const PinTable& pins, int32_t index) {
  PinDescription p;
  return "pin " + std::to_string(index) + (pins.at(index, p) ? " \"" + p.name + "\"" : "");
}

// Finds the fewest digits that read back as the same float: 12.7f is tried as 1e+01, then 13, then
// 12.7, which matches. Nine digits are enough for any finite float; a NaN never compares equal and
// simply leaves the last try.
std::string floatText(float value) {
  char text[32];
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

std::string traceSe1Call(const tamsorel::Se1HostCall& call, const PinTable& pins,
                         const std::function<int32_t(intptr_t)>& voiceOf) {
  namespace se1 = tamsorel::se1;
  const std::string name = tamsorel::se1HostOpcodeName(call.opcode);
  const std::string start = head(call.clock, call.voice, name);
  switch (call.opcode) {
    // Here ptr carries a clock and not an address.
    case se1::HC_SEND_PIN_STATUS:
      return start + " " + pinText(pins, call.index) + " " + statusName(call.value) + " from clock " +
             std::to_string(static_cast<uint32_t>(call.ptr));
    // The answer is the text's address; reading ends at its terminator or after 1048576 bytes.
    case se1::HC_FETCH_PIN_TEXT:
      return start + " " + pinText(pins, call.index) + " = " +
             quotedText(reinterpret_cast<const char*>(call.answer), 1u << 20);
    case se1::HC_SAMPLE_TIME:
    case se1::HC_PIN_COUNT:
      return start + " = " + std::to_string(static_cast<long long>(call.answer));
    case se1::HC_PIN_BUFFER:
      return start + " " + pinText(pins, call.index) + " = " + (call.answer != 0 ? "buffer" : "none");
    case se1::HC_TIME_INFO:
      return start + " = " + (call.answer != 0 ? "time info" : "none");
    case se1::HC_SLEEP:
      return start;
    // The answer is a descriptor address, which voiceOf turns into a voice number; a negative
    // result prints as unknown.
    case se1::HC_FIRST_CLONE: {
      if (call.answer == 0) return start + " = none";
      const int32_t voice = voiceOf(call.answer);
      return start + " = " + (voice >= 0 ? "voice " + std::to_string(voice) : std::string("unknown"));
    }
    // The value is the buffer's size and so also the reading limit; the buffer is read only when
    // the call succeeded and gave one.
    case se1::HC_RESOLVE_FILE_NAME:
      return start + " " + pinText(pins, call.index) + " into " + std::to_string(call.value) + " bytes = " +
             (call.answer != 0 && call.ptr != 0
                  ? quotedText(reinterpret_cast<const char*>(call.ptr), static_cast<size_t>(call.value))
                  : std::string("none"));
  }
  return head(call.clock, call.voice, otherCall(name, call.index, call.value, call.ptr, call.answer));
}

// The voice comes as an argument, because each voice has a host of its own and the caller knows
// which one called.
std::string traceSe2Call(int32_t voice, const tamsorel::Se2HostCall& call, const PinTable& pins) {
  namespace se2 = tamsorel::se2;
  const std::string name = tamsorel::se2HostOpcodeName(call.opcode);
  const std::string start = head(call.clock, voice, name);
  switch (call.opcode) {
    case se2::HC_SAMPLE_TIME:
    case se2::HC_PIN_COUNT:
    case se2::HC_HOST_VERSION:
      return start + " = " + std::to_string(static_cast<long long>(call.answer));
    // The value holds the packed MIDI bytes, and ptr the clock they are meant for.
    case se2::HC_SEND_MIDI:
      return start + " " + pinText(pins, call.index) + " " + midiBytesText(static_cast<uint32_t>(call.value)) +
             " at clock " + std::to_string(static_cast<uint32_t>(call.ptr));
    case se2::HC_PIN_BUFFER:
      return start + " " + pinText(pins, call.index) + " = " + (call.answer != 0 ? "buffer" : "none");
    case se2::HC_SLEEP:
    case se2::HC_PROCESS_CHANGED:
      return start;
  }
  return head(call.clock, voice, otherCall(name, call.index, call.value, call.ptr, call.answer));
}

}  // namespace plughost
