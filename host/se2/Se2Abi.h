// The host's own declarations of the second-generation module interface: the
// records a plug-in hands back or fills in, its exports and entry points, the
// host callback, and every opcode and constant the two sides exchange.
//
// Nothing from a plug-in is included here: the host sits on the other side of
// a binary boundary and stands on its own declarations, which the layout tests
// compare with the plug-in's. Everything lives in tamsorel::se2 so both views
// can meet in one translation unit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsorel {
namespace se2 {

struct ModuleRecord;
struct GuiRecord;
struct Event;

// Host callback handed to makeModule: (calling object's record, opcode,
// index, value, pointer, float) -> pointer-sized answer.
using HostCallback = intptr_t (*)(ModuleRecord* record, int32_t opcode, int32_t index,
                                  int32_t value, void* ptr, float opt);

// Export "getModuleProperties": fills the record for module type index and
// answers 1, or answers 0 for a type the library does not have.
struct ModuleProperties;
using GetModulePropertiesEntry = int32_t (*)(int32_t index, ModuleProperties* props);

// Export "makeModule": creates a processing object (type 1) or a GUI object
// (type 2) and answers the address of its ModuleRecord or GuiRecord, or null.
using MakeModuleEntry = void* (*)(int32_t index, int32_t type, HostCallback callback,
                                  int32_t host_handle);

// ModuleRecord::dispatcher.
using DispatcherEntry = intptr_t (*)(ModuleRecord* record, int32_t opcode, int32_t index,
                                     int32_t value, void* ptr, float opt);
// GuiRecord::dispatcher.
using GuiDispatcherEntry = intptr_t (*)(GuiRecord* record, int32_t opcode, int32_t index,
                                        int32_t value, void* ptr, float opt);
// ModuleRecord::event, called with the record's object.
using EventEntry = void (*)(void* object, Event* event);
// ModuleRecord::process, called with the record's object.
using ProcessEntry = void (*)(void* object, int32_t bufferOffset, int32_t sampleFrames);
// What an ET_CALL_FUNCTION event names; called with the module object.
using EventFunction = void (*)(void* module);

// Filled by getModuleProperties; the texts stay the plug-in's. The words at
// 12 and 16 are not the plug-in's to write.
struct ModuleProperties {
  const char* name;   // 0: display name
  const char* id;     // 4: unique identification text
  const char* about;  // 8: about text, lines separated by '\n'
  int32_t unused1;    // 12: not written by the plug-in
  int32_t unused2;    // 16: not written by the plug-in
  int32_t flags;      // 20: module flag bits
};

// Lives inside a processing object; makeModule answers its address. Gone
// once MD_CLOSE has been answered.
struct ModuleRecord {
  int32_t magic;               // 0: MODULE_MAGIC
  int32_t version;             // 4: 1
  int32_t host_handle;         // 8: makeModule's fourth argument
  void* object;                // 12: the plug-in's object behind the record
  int32_t reserved1;           // 16: 0
  DispatcherEntry dispatcher;  // 20: dispatcher entry
  ProcessEntry process;        // 24: current process function
  EventEntry event;            // 28: event entry
  int32_t reserved2[4];        // 32: 0
};

// Lives inside a GUI object; makeModule answers its address for type 2.
struct GuiRecord {
  int32_t magic;                  // 0: GUI_MAGIC
  int32_t version;                // 4: 1
  GuiDispatcherEntry dispatcher;  // 8: GUI dispatcher entry
  int32_t host_handle;            // 12: makeModule's fourth argument
  void* object;                   // 16: the plug-in's GUI object
  int32_t reserved[5];            // 20: 0
};

// One pin description, filled by MD_PIN_PROPERTIES. The plug-in writes only
// the fields that apply, so the host clears the record before each query.
struct PinProperties {
  void* variable;             // 0: the plug-in's variable for the pin, or null
  int32_t direction;          // 4: DR_ code
  int32_t datatype;           // 8: DT_ code
  const char* name;           // 12: pin name
  const char* default_value;  // 16: default value text, or null
  const char* list;           // 20: list text of a list pin, or null
  int32_t flags;              // 24: IO_ bits
  int32_t spare;              // 28: 0
};

// A module's current process function, as MD_PROCESS_INFO shows it.
struct ProcessRecord {
  ProcessEntry function;  // 0: the process function
  int32_t word1;          // 4: 0
  int32_t word2;          // 8: 0
};

// MD_PROCESS_INFO's answer.
struct ProcessInfo {
  int32_t one;            // 0: 1
  int32_t size;           // 4: size of the ProcessRecord, 12 on 32-bit
  ProcessRecord* record;  // 8: the asking object's process record
  int32_t reserved;       // 12: 0
};

// The event record the host passes to the event entry.
struct Event {
  uint32_t time_stamp;  // 0: sample clock at which it applies
  int32_t type;         // 4: ET_ code
  int32_t param1;       // 8: ET_PIN_STATUS: new status; ET_MIDI: packed message
  int32_t param2;       // 12: ET_MIDI: number of the MIDI input, from 0
  intptr_t param3;      // 16: ET_PIN_STATUS: pin index; ET_CALL_FUNCTION: function address
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(ModuleProperties, name) == 0, "ModuleProperties layout");
static_assert(offsetof(ModuleProperties, id) == 4, "ModuleProperties layout");
static_assert(offsetof(ModuleProperties, about) == 8, "ModuleProperties layout");
static_assert(offsetof(ModuleProperties, unused1) == 12, "ModuleProperties layout");
static_assert(offsetof(ModuleProperties, unused2) == 16, "ModuleProperties layout");
static_assert(offsetof(ModuleProperties, flags) == 20, "ModuleProperties layout");
static_assert(sizeof(ModuleProperties) == 24, "ModuleProperties layout");

static_assert(offsetof(ModuleRecord, magic) == 0, "ModuleRecord layout");
static_assert(offsetof(ModuleRecord, version) == 4, "ModuleRecord layout");
static_assert(offsetof(ModuleRecord, host_handle) == 8, "ModuleRecord layout");
static_assert(offsetof(ModuleRecord, object) == 12, "ModuleRecord layout");
static_assert(offsetof(ModuleRecord, reserved1) == 16, "ModuleRecord layout");
static_assert(offsetof(ModuleRecord, dispatcher) == 20, "ModuleRecord layout");
static_assert(offsetof(ModuleRecord, process) == 24, "ModuleRecord layout");
static_assert(offsetof(ModuleRecord, event) == 28, "ModuleRecord layout");
static_assert(offsetof(ModuleRecord, reserved2) == 32, "ModuleRecord layout");
static_assert(sizeof(ModuleRecord) == 48, "ModuleRecord layout");

static_assert(offsetof(GuiRecord, magic) == 0, "GuiRecord layout");
static_assert(offsetof(GuiRecord, version) == 4, "GuiRecord layout");
static_assert(offsetof(GuiRecord, dispatcher) == 8, "GuiRecord layout");
static_assert(offsetof(GuiRecord, host_handle) == 12, "GuiRecord layout");
static_assert(offsetof(GuiRecord, object) == 16, "GuiRecord layout");
static_assert(offsetof(GuiRecord, reserved) == 20, "GuiRecord layout");
static_assert(sizeof(GuiRecord) == 40, "GuiRecord layout");

static_assert(offsetof(PinProperties, variable) == 0, "PinProperties layout");
static_assert(offsetof(PinProperties, direction) == 4, "PinProperties layout");
static_assert(offsetof(PinProperties, datatype) == 8, "PinProperties layout");
static_assert(offsetof(PinProperties, name) == 12, "PinProperties layout");
static_assert(offsetof(PinProperties, default_value) == 16, "PinProperties layout");
static_assert(offsetof(PinProperties, list) == 20, "PinProperties layout");
static_assert(offsetof(PinProperties, flags) == 24, "PinProperties layout");
static_assert(offsetof(PinProperties, spare) == 28, "PinProperties layout");
static_assert(sizeof(PinProperties) == 32, "PinProperties layout");

static_assert(offsetof(ProcessRecord, function) == 0, "ProcessRecord layout");
static_assert(offsetof(ProcessRecord, word1) == 4, "ProcessRecord layout");
static_assert(offsetof(ProcessRecord, word2) == 8, "ProcessRecord layout");
static_assert(sizeof(ProcessRecord) == 12, "ProcessRecord layout");

static_assert(offsetof(ProcessInfo, one) == 0, "ProcessInfo layout");
static_assert(offsetof(ProcessInfo, size) == 4, "ProcessInfo layout");
static_assert(offsetof(ProcessInfo, record) == 8, "ProcessInfo layout");
static_assert(offsetof(ProcessInfo, reserved) == 12, "ProcessInfo layout");
static_assert(sizeof(ProcessInfo) == 16, "ProcessInfo layout");

static_assert(offsetof(Event, time_stamp) == 0, "Event layout");
static_assert(offsetof(Event, type) == 4, "Event layout");
static_assert(offsetof(Event, param1) == 8, "Event layout");
static_assert(offsetof(Event, param2) == 12, "Event layout");
static_assert(offsetof(Event, param3) == 16, "Event layout");
static_assert(sizeof(Event) == 20, "Event layout");
#endif

// Record identification.
constexpr int32_t MODULE_MAGIC = 0x0D740004;
constexpr int32_t GUI_MAGIC = 0x5345504D;  // "MPES" in memory order
constexpr int32_t RECORD_VERSION = 1;

// makeModule types.
constexpr int32_t TYPE_MODULE = 1;
constexpr int32_t TYPE_GUI = 2;

// Dispatcher opcodes (host -> plug-in).
constexpr int32_t MD_OPEN = 0;
constexpr int32_t MD_CLOSE = 1;
constexpr int32_t MD_SET_SAMPLE_RATE = 2;
constexpr int32_t MD_SET_BUFFER_SIZE = 3;
constexpr int32_t MD_PIN_PROPERTIES = 6;
constexpr int32_t MD_ADD_EVENT = 7;  // older interface only: a breach here
constexpr int32_t MD_RESUME = 8;
constexpr int32_t MD_EVENTS_EMPTY = 10;  // older interface only: a breach here
constexpr int32_t MD_OPCODE_12 = 12;
constexpr int32_t MD_PROCESS_INFO = 13;

// Host opcodes (plug-in -> host).
constexpr int32_t HC_SAMPLE_TIME = 3;
constexpr int32_t HC_SEND_MIDI = 4;
constexpr int32_t HC_PIN_BUFFER = 7;
constexpr int32_t HC_SLEEP = 10;
constexpr int32_t HC_PIN_COUNT = 14;
constexpr int32_t HC_PROCESS_CHANGED = 22;
constexpr int32_t HC_HOST_VERSION = 24;

// Event types.
constexpr int32_t ET_PIN_STATUS = 0;
constexpr int32_t ET_MIDI = 2;
constexpr int32_t ET_CALL_FUNCTION = 21;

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

// Pin statuses.
constexpr int32_t ST_STATIC = 0;
constexpr int32_t ST_ONE_CHANGE = 1;
constexpr int32_t ST_STREAMING = 2;

// Pin flags.
constexpr int32_t IO_REPEAT_LAST = 8;
constexpr int32_t IO_PRIVATE = 0x100;
constexpr int32_t IO_UI_COMMUNICATION = 0x400;
constexpr int32_t IO_UI_WITH_PIN = 0x8000;
constexpr int32_t IO_PATCH_STORE = 0x10000;

}  // namespace se2
}  // namespace tamsorel
