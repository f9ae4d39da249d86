// The records, entry-point types and constants that the host and this library
// exchange through the second-generation module interface.
//
// Everything here crosses a binary boundary: the host holds pointers into
// these records and calls the entry points stored in them, so each struct is
// plain C with its fields in their fixed order. On a 32-bit build every field
// is one 32-bit word and the static_asserts below pin the offsets the host
// relies on; on 64-bit builds the same declarations with natural padding are
// the layout.
#pragma once

#include <cstddef>
#include <cstdint>

class SEModule_base;
class SEGUI_base;
struct SEModuleRecord;
struct SEGUIRecord;
struct SEEvent;

// The host's callback, handed to makeModule. Every call from this library
// passes opt as 0. The answer is an integer or an address, by opcode.
typedef intptr_t (*SEHostCallback)(SEModuleRecord* record, int32_t opcode, int32_t index,
                                   int32_t value, void* ptr, float opt);

// Dispatcher entry stored in SEModuleRecord::dispatcher.
typedef intptr_t (*SEDispatcherEntry)(SEModuleRecord* record, int32_t opcode, int32_t index,
                                      int32_t value, void* ptr, float opt);

// Dispatcher entry stored in SEGUIRecord::dispatcher.
typedef intptr_t (*SEGUIDispatcherEntry)(SEGUIRecord* record, int32_t opcode, int32_t index,
                                         int32_t value, void* ptr, float opt);

// Event entry stored in SEModuleRecord::event; called with the record's object.
typedef void (*SEEventEntry)(void* object, SEEvent* event);

// A process function: called by the host with the record's object. Neither
// process function of this library reads the two further arguments.
typedef void (*SEProcessFunction)(void* object, int32_t buffer_offset, int32_t sample_frames);

// The function an ET_CALL_FUNCTION event names; called with the module.
typedef void (*SEEventFunction)(SEModule_base* module);

// Filled by getModuleProperties. The caller owns the record; the texts are
// constants of the library. The two words at 12 and 16 are never written.
struct SEModuleProperties {
  const char* name;   // 0: display name
  const char* id;     // 4: unique identification text
  const char* about;  // 8: about text, lines separated by '\n'
  int32_t unused1;    // 12: not written
  int32_t unused2;    // 16: not written
  int32_t flags;      // 20: module flag bits
};

// Embedded in every SEModule_base; makeModule answers its address.
struct SEModuleRecord {
  int32_t magic;                  // 0: SE_MODULE_MAGIC
  int32_t version;                // 4: 1
  int32_t host_handle;            // 8: makeModule's fourth argument, unchanged
  void* object;                   // 12: the SEModule_base that embeds this record
  int32_t reserved1;              // 16: 0
  SEDispatcherEntry dispatcher;   // 20: dispatcher entry
  SEProcessFunction process;      // 24: the current process function
  SEEventEntry event;             // 28: event entry
  int32_t reserved2[4];           // 32: 0
};

// Embedded in every SEGUI_base; makeModule answers its address for type 2.
struct SEGUIRecord {
  int32_t magic;                    // 0: SE_GUI_MAGIC
  int32_t version;                  // 4: 1
  SEGUIDispatcherEntry dispatcher;  // 8: GUI dispatcher entry
  int32_t host_handle;              // 12: makeModule's fourth argument
  void* object;                     // 16: the SEGUI_base that embeds this record
  int32_t reserved[5];              // 20: 0
};

// The description of one pin, filled by QueryPinProperties. A query writes
// only the fields it names; the asker clears the record first.
struct SEPinProperties {
  void* variable;             // 0: the module's variable for the pin's value, or null
  int32_t direction;          // 4: DR_IN or DR_OUT
  int32_t datatype;           // 8: DT_ code
  const char* name;           // 12: pin name
  const char* default_value;  // 16: default value text, or null
  const char* list;           // 20: list text of a list pin, or null
  int32_t flags;              // 24: IO_ flag bits
  int32_t spare;              // 28: 0
};

// A module's current process function: what SetProcessFunction installs and
// what MD_PROCESS_INFO hands the host.
struct SEProcessRecord {
  SEProcessFunction function;  // 0: the process function
  int32_t word1;               // 4: always 0 in this library
  int32_t word2;               // 8: always 0 in this library
};

// The answer to MD_PROCESS_INFO.
struct SEProcessInfo {
  int32_t one;              // 0: 1
  int32_t size;             // 4: sizeof(SEProcessRecord), 12 on 32-bit
  SEProcessRecord* record;  // 8: the asking module's m_process
  int32_t reserved;         // 12: 0
};

// The host's event record, as this library reads it.
struct SEEvent {
  uint32_t time_stamp;  // 0: sample clock at which the event applies
  int32_t type;         // 4: ET_ code
  int32_t param1;       // 8: ET_PIN_STATUS: new status; ET_MIDI: packed message
  int32_t param2;       // 12: ET_MIDI: input identifier (low 16 bits, signed)
  intptr_t param3;      // 16: ET_PIN_STATUS: pin index; ET_CALL_FUNCTION: function address
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(SEModuleProperties, name) == 0, "SEModuleProperties layout");
static_assert(offsetof(SEModuleProperties, id) == 4, "SEModuleProperties layout");
static_assert(offsetof(SEModuleProperties, about) == 8, "SEModuleProperties layout");
static_assert(offsetof(SEModuleProperties, unused1) == 12, "SEModuleProperties layout");
static_assert(offsetof(SEModuleProperties, unused2) == 16, "SEModuleProperties layout");
static_assert(offsetof(SEModuleProperties, flags) == 20, "SEModuleProperties layout");
static_assert(sizeof(SEModuleProperties) == 24, "SEModuleProperties layout");

static_assert(offsetof(SEModuleRecord, magic) == 0, "SEModuleRecord layout");
static_assert(offsetof(SEModuleRecord, version) == 4, "SEModuleRecord layout");
static_assert(offsetof(SEModuleRecord, host_handle) == 8, "SEModuleRecord layout");
static_assert(offsetof(SEModuleRecord, object) == 12, "SEModuleRecord layout");
static_assert(offsetof(SEModuleRecord, reserved1) == 16, "SEModuleRecord layout");
static_assert(offsetof(SEModuleRecord, dispatcher) == 20, "SEModuleRecord layout");
static_assert(offsetof(SEModuleRecord, process) == 24, "SEModuleRecord layout");
static_assert(offsetof(SEModuleRecord, event) == 28, "SEModuleRecord layout");
static_assert(offsetof(SEModuleRecord, reserved2) == 32, "SEModuleRecord layout");
static_assert(sizeof(SEModuleRecord) == 48, "SEModuleRecord layout");

static_assert(offsetof(SEGUIRecord, magic) == 0, "SEGUIRecord layout");
static_assert(offsetof(SEGUIRecord, version) == 4, "SEGUIRecord layout");
static_assert(offsetof(SEGUIRecord, dispatcher) == 8, "SEGUIRecord layout");
static_assert(offsetof(SEGUIRecord, host_handle) == 12, "SEGUIRecord layout");
static_assert(offsetof(SEGUIRecord, object) == 16, "SEGUIRecord layout");
static_assert(offsetof(SEGUIRecord, reserved) == 20, "SEGUIRecord layout");
static_assert(sizeof(SEGUIRecord) == 40, "SEGUIRecord layout");

static_assert(offsetof(SEPinProperties, variable) == 0, "SEPinProperties layout");
static_assert(offsetof(SEPinProperties, direction) == 4, "SEPinProperties layout");
static_assert(offsetof(SEPinProperties, datatype) == 8, "SEPinProperties layout");
static_assert(offsetof(SEPinProperties, name) == 12, "SEPinProperties layout");
static_assert(offsetof(SEPinProperties, default_value) == 16, "SEPinProperties layout");
static_assert(offsetof(SEPinProperties, list) == 20, "SEPinProperties layout");
static_assert(offsetof(SEPinProperties, flags) == 24, "SEPinProperties layout");
static_assert(offsetof(SEPinProperties, spare) == 28, "SEPinProperties layout");
static_assert(sizeof(SEPinProperties) == 32, "SEPinProperties layout");

static_assert(offsetof(SEProcessRecord, function) == 0, "SEProcessRecord layout");
static_assert(offsetof(SEProcessRecord, word1) == 4, "SEProcessRecord layout");
static_assert(offsetof(SEProcessRecord, word2) == 8, "SEProcessRecord layout");
static_assert(sizeof(SEProcessRecord) == 12, "SEProcessRecord layout");

static_assert(offsetof(SEProcessInfo, one) == 0, "SEProcessInfo layout");
static_assert(offsetof(SEProcessInfo, size) == 4, "SEProcessInfo layout");
static_assert(offsetof(SEProcessInfo, record) == 8, "SEProcessInfo layout");
static_assert(offsetof(SEProcessInfo, reserved) == 12, "SEProcessInfo layout");
static_assert(sizeof(SEProcessInfo) == 16, "SEProcessInfo layout");

static_assert(offsetof(SEEvent, time_stamp) == 0, "SEEvent layout");
static_assert(offsetof(SEEvent, type) == 4, "SEEvent layout");
static_assert(offsetof(SEEvent, param1) == 8, "SEEvent layout");
static_assert(offsetof(SEEvent, param2) == 12, "SEEvent layout");
static_assert(offsetof(SEEvent, param3) == 16, "SEEvent layout");
static_assert(sizeof(SEEvent) == 20, "SEEvent layout");
#endif

// Record identification.
constexpr int32_t SE_MODULE_MAGIC = 0x0D740004;
constexpr int32_t SE_GUI_MAGIC = 0x5345504D;  // the bytes "MPES" in memory order
constexpr int32_t SE_RECORD_VERSION = 1;

// makeModule types.
constexpr int32_t SE_TYPE_MODULE = 1;
constexpr int32_t SE_TYPE_GUI = 2;

// Dispatcher opcodes (host -> module).
constexpr int32_t MD_OPEN = 0;
constexpr int32_t MD_CLOSE = 1;
constexpr int32_t MD_SET_SAMPLE_RATE = 2;
constexpr int32_t MD_SET_BUFFER_SIZE = 3;
constexpr int32_t MD_PIN_PROPERTIES = 6;
constexpr int32_t MD_ADD_EVENT = 7;
constexpr int32_t MD_RESUME = 8;
constexpr int32_t MD_EVENTS_EMPTY = 10;
constexpr int32_t MD_OPCODE_12 = 12;
constexpr int32_t MD_PROCESS_INFO = 13;

// Host opcodes (module -> host).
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
constexpr int32_t DT_WORD32 = 8;  // unnamed 32-bit type: storage only

// Pin directions.
constexpr int32_t DR_IN = 0;
constexpr int32_t DR_OUT = 1;

// Pin statuses.
constexpr int32_t ST_STATIC = 0;
constexpr int32_t ST_ONE_CHANGE = 1;
constexpr int32_t ST_STREAMING = 2;

// Pin flags.
constexpr int32_t IO_HOST_HINT = 4;  // passed to the host, no meaning inside the library
constexpr int32_t IO_REPEAT_LAST = 8;
constexpr int32_t IO_PRIVATE = 0x100;
constexpr int32_t IO_UI_COMMUNICATION = 0x400;
constexpr int32_t IO_UI_WITH_PIN = 0x8000;
constexpr int32_t IO_PATCH_STORE = 0x10000;
