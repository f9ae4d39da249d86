// The host's own declarations of the first-generation module interface: the
// records a plug-in hands back or fills in, the entry points it exports, the
// host callback and every opcode and constant the two sides exchange.
//
// This header deliberately includes nothing from a plug-in: the host is the
// other end of a binary boundary and must stand on its own declarations, which
// the layout tests compare field by field with the plug-in's.
//
// Everything lives in namespace tamsorel::se1 so that the host's view and a
// plug-in's global declarations can meet in one translation unit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsorel {
namespace se1 {

struct Descriptor;

// Host callback: (calling instance's descriptor, opcode, index, value,
// pointer, float) -> pointer-sized answer.
using HostCallback = intptr_t (*)(Descriptor* descriptor, int32_t opcode, int32_t index,
                                  int32_t value, void* ptr, float opt);

// The one export of a first-generation plug-in, "main": creates an instance
// and answers its descriptor, or null when it cannot.
using MainEntry = Descriptor* (*)(HostCallback callback);

// Descriptor field "dispatcher".
using DispatcherEntry = int32_t (*)(Descriptor* descriptor, int32_t opcode, int32_t index,
                                    int32_t value, void* ptr, float opt);

// Descriptor field "process": (descriptor, buffer offset, sample count).
using ProcessEntry = void (*)(Descriptor* descriptor, int32_t bufferOffset,
                              int32_t sampleFrames);

// What "main" answers. Lives inside the plug-in's instance; the host only
// reads it and passes its address back with every call.
struct Descriptor {
  int32_t magic;               // 0: bit pattern 0x42C70000 (the float 99.5)
  DispatcherEntry dispatcher;  // 4: dispatcher entry
  int32_t reserved1[6];        // 8: six zero words
  void* object;                // 32: the plug-in's instance behind this record
  int32_t reserved2;           // 36: zero
  int32_t one;                 // 40: the integer 1
  ProcessEntry process;        // 44: process entry
  int32_t reserved3[15];       // 48: sixty zero bytes
};

// Filled by the plug-in on MD_MODULE_PROPERTIES; the texts stay the plug-in's.
struct ModuleProperties {
  const char* name;       // 0: display name
  const char* unique_id;  // 4: identification text
  const char* about;      // 8: about text
  int32_t flags;          // 12: module flag bits
};

// Filled by the plug-in on MD_PIN_PROPERTIES. It writes only the fields that
// apply to the pin, so the host clears the whole record before every query.
struct PinProperties {
  void* value_address;       // 0: the plug-in's variable for this pin, or null
  int32_t direction;         // 4: DR_IN, DR_OUT or DR_PARAMETER
  int32_t datatype;          // 8: DT_ code
  const char* name;          // 12: pin name
  const char* default_value; // 16: default value text, or null
  const char* extra_text;    // 20: list, range or file-extension text, or null
  int32_t flags;             // 24: IO_ flag bits
  int32_t reserved;          // 28: stays 0
};

// The record MD_ADD_EVENT points at; the plug-in copies it.
struct HostEvent {
  uint32_t time_stamp;  // 0: sample clock at which the event applies
  int32_t kind;         // 4: EK_ code
  int32_t data1;        // 8: EK_PIN_STATUS: new status; EK_MIDI: the message
  int32_t data2;        // 12: EK_PIN_STATUS: new value; EK_MIDI: 16-bit value
  int32_t extra;        // 16: EK_PIN_STATUS: pin index
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(Descriptor, magic) == 0, "Descriptor layout");
static_assert(offsetof(Descriptor, dispatcher) == 4, "Descriptor layout");
static_assert(offsetof(Descriptor, reserved1) == 8, "Descriptor layout");
static_assert(offsetof(Descriptor, object) == 32, "Descriptor layout");
static_assert(offsetof(Descriptor, reserved2) == 36, "Descriptor layout");
static_assert(offsetof(Descriptor, one) == 40, "Descriptor layout");
static_assert(offsetof(Descriptor, process) == 44, "Descriptor layout");
static_assert(offsetof(Descriptor, reserved3) == 48, "Descriptor layout");
static_assert(sizeof(Descriptor) == 108, "Descriptor layout");

static_assert(offsetof(ModuleProperties, name) == 0, "ModuleProperties layout");
static_assert(offsetof(ModuleProperties, unique_id) == 4, "ModuleProperties layout");
static_assert(offsetof(ModuleProperties, about) == 8, "ModuleProperties layout");
static_assert(offsetof(ModuleProperties, flags) == 12, "ModuleProperties layout");
static_assert(sizeof(ModuleProperties) == 16, "ModuleProperties layout");

static_assert(offsetof(PinProperties, value_address) == 0, "PinProperties layout");
static_assert(offsetof(PinProperties, direction) == 4, "PinProperties layout");
static_assert(offsetof(PinProperties, datatype) == 8, "PinProperties layout");
static_assert(offsetof(PinProperties, name) == 12, "PinProperties layout");
static_assert(offsetof(PinProperties, default_value) == 16, "PinProperties layout");
static_assert(offsetof(PinProperties, extra_text) == 20, "PinProperties layout");
static_assert(offsetof(PinProperties, flags) == 24, "PinProperties layout");
static_assert(offsetof(PinProperties, reserved) == 28, "PinProperties layout");
static_assert(sizeof(PinProperties) == 32, "PinProperties layout");
#endif

// Five 32-bit words on every target.
static_assert(offsetof(HostEvent, time_stamp) == 0, "HostEvent layout");
static_assert(offsetof(HostEvent, kind) == 4, "HostEvent layout");
static_assert(offsetof(HostEvent, data1) == 8, "HostEvent layout");
static_assert(offsetof(HostEvent, data2) == 12, "HostEvent layout");
static_assert(offsetof(HostEvent, extra) == 16, "HostEvent layout");
static_assert(sizeof(HostEvent) == 20, "HostEvent layout");

// Descriptor constants.
constexpr int32_t DESCRIPTOR_MAGIC = 0x42C70000;

// Dispatcher opcodes (host -> plug-in).
constexpr int32_t MD_OPEN = 0;
constexpr int32_t MD_CLOSE = 1;
constexpr int32_t MD_SET_SAMPLE_RATE = 2;
constexpr int32_t MD_SET_BUFFER_SIZE = 3;
constexpr int32_t MD_OPCODE_4 = 4;
constexpr int32_t MD_OPCODE_5 = 5;
constexpr int32_t MD_PIN_PROPERTIES = 6;
constexpr int32_t MD_ADD_EVENT = 7;
constexpr int32_t MD_RESUME = 8;
constexpr int32_t MD_MODULE_PROPERTIES = 9;
constexpr int32_t MD_EVENTS_EMPTY = 10;
constexpr int32_t MD_VERSION = 11;

// What MD_VERSION answers.
constexpr int32_t MD_VERSION_ANSWER = 1000;

// Host opcodes (plug-in -> host).
constexpr int32_t HC_SEND_PIN_STATUS = 0;
constexpr int32_t HC_FETCH_PIN_TEXT = 2;
constexpr int32_t HC_SAMPLE_TIME = 3;
constexpr int32_t HC_PIN_BUFFER = 7;
constexpr int32_t HC_TIME_INFO = 9;
constexpr int32_t HC_SLEEP = 10;
constexpr int32_t HC_FIRST_CLONE = 12;
constexpr int32_t HC_PIN_COUNT = 14;
constexpr int32_t HC_RESOLVE_FILE_NAME = 16;

// The HC_TIME_INFO answer is an array of doubles; the tempo (beats per
// minute) is its fifth element, byte offset 32.
constexpr int32_t TIME_INFO_TEMPO_INDEX = 4;

// Pin data types.
constexpr int32_t DT_LIST = 0;
constexpr int32_t DT_TEXT = 1;
constexpr int32_t DT_MIDI = 2;
constexpr int32_t DT_BOOL = 4;
constexpr int32_t DT_FSAMPLE = 5;
constexpr int32_t DT_FLOAT = 6;

// Pin directions.
constexpr int32_t DR_IN = 0;
constexpr int32_t DR_OUT = 1;
constexpr int32_t DR_PARAMETER = 3;

// Pin flags.
constexpr int32_t IO_REPEAT_LAST = 0x8;
constexpr int32_t IO_FILENAME = 0x10;

// Pin statuses.
constexpr int32_t ST_STATIC = 0;
constexpr int32_t ST_ONE_CHANGE = 1;
constexpr int32_t ST_STREAMING = 2;

// Event kinds of HostEvent.
constexpr int32_t EK_PIN_STATUS = 0;
constexpr int32_t EK_MIDI = 2;

}  // namespace se1
}  // namespace tamsorel
