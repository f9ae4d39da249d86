// Records, entry-point signatures and constants that cross the boundary
// between the sampler plug-in and the host (first-generation interface).
//
// Every struct here is seen by the host byte for byte. Fields are 32-bit
// except addresses, which are pointers: on the 32-bit Windows target this gives
// exactly the host's layout (proved by the static_asserts at the end); on
// x86-64 the same declarations with their natural padding are the layout.
#pragma once

#include <cstddef>
#include <cstdint>

struct SE1Descriptor;

extern "C" {

// Host callback: (calling instance's descriptor, opcode, index, value, pointer,
// float) -> pointer-sized answer. Opcodes are the HC_ constants below.
typedef intptr_t (*SE1HostCallback)(SE1Descriptor* descriptor, int32_t opcode, int32_t index,
                                    int32_t value, void* ptr, float opt);

// Dispatcher entry stored in the descriptor: (descriptor, opcode, index,
// value, pointer, float) -> 32-bit answer. Opcodes are the MD_ constants below.
typedef int32_t (*SE1DispatcherProc)(SE1Descriptor* descriptor, int32_t opcode, int32_t index,
                                     int32_t value, void* ptr, float opt);

// Process entry stored in the descriptor: (descriptor, index of the first
// sample within the pin buffers, number of samples to produce).
typedef void (*SE1ProcessProc)(SE1Descriptor* descriptor, int32_t bufferOffset,
                               int32_t sampleFrames);

// What `main` hands the host: embedded in the module object, so it lives
// exactly as long as the instance. Cleared to zero, then the five non-zero
// fields are written. The module itself only ever reads `object`.
struct SE1Descriptor {
    uint32_t magic;                // 0: SE1_DESCRIPTOR_MAGIC
    SE1DispatcherProc dispatcher;  // 4: dispatcher entry
    int32_t reserved_8[6];         // 8: six words, 0
    void* object;                  // 32: the module object that owns this record
    int32_t reserved_36;           // 36: 0
    int32_t word_40;               // 40: always 1
    SE1ProcessProc process;        // 44: process entry
    int32_t reserved_48[15];       // 48: 60 bytes, 0
};

// Filled by the module on MD_MODULE_PROPERTIES; the record belongs to the host,
// the texts to the module (static, they outlive every instance).
struct SE1ModuleProperties {
    const char* name;       // 0: display name
    const char* unique_id;  // 4: identification text
    const char* about;      // 8: about text
    int32_t flags;          // 12: module flag bits
};

// One pin's description, answered on MD_PIN_PROPERTIES. The answerer writes
// only the fields that apply, so the asker clears the record first.
struct SE1PinProperties {
    void* value_address;       // 0: the module's variable for this pin, or null: the pin object holds the value
    int32_t direction;         // 4: DR_ constant
    int32_t datatype;          // 8: DT_ constant
    const char* name;          // 12: pin name
    const char* default_value; // 16: default value text, or null
    const char* extra_text;    // 20: list, range or file-extension text, or null
    int32_t flags;             // 24: IO_ flag bits (others are passed on unchanged)
    int32_t reserved;          // 28: stays 0
};

// The host's event record handed over with MD_ADD_EVENT; the module copies it.
struct SE1HostEvent {
    uint32_t time_stamp;  // 0: sample clock at which the event applies
    int32_t kind;         // 4: EK_ constant
    int32_t data1;        // 8: pin status (EK_PIN_STATUS) or MIDI message (EK_MIDI)
    int32_t data2;        // 12: new pin value (EK_PIN_STATUS) or 16-bit MIDI value in the low half (EK_MIDI)
    int32_t extra;        // 16: pin index (EK_PIN_STATUS)
};

}  // extern "C"

// The bit pattern of the single-precision float 99.5, which the host expects
// in the descriptor's first word.
constexpr uint32_t SE1_DESCRIPTOR_MAGIC = 0x42C70000u;
// Answer to MD_VERSION.
constexpr int32_t SE1_INTERFACE_VERSION = 1000;

// Dispatcher opcodes (host -> module).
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

// Host opcodes (module -> host, through CallHost).
constexpr int32_t HC_SEND_PIN_STATUS = 0;
constexpr int32_t HC_FETCH_PIN_TEXT = 2;
constexpr int32_t HC_SAMPLE_TIME = 3;
constexpr int32_t HC_PIN_BUFFER = 7;
constexpr int32_t HC_TIME_INFO = 9;
constexpr int32_t HC_SLEEP = 10;
constexpr int32_t HC_FIRST_CLONE = 12;
constexpr int32_t HC_PIN_COUNT = 14;
constexpr int32_t HC_RESOLVE_FILE_NAME = 16;

// Pin data types.
constexpr int32_t DT_LIST = 0;     // 16-bit signed item number
constexpr int32_t DT_TEXT = 1;     // address of a host-owned text
constexpr int32_t DT_MIDI = 2;     // no value
constexpr int32_t DT_BOOL = 4;     // one byte, 0 or 1
constexpr int32_t DT_FSAMPLE = 5;  // address of the pin's block of float samples
constexpr int32_t DT_FLOAT = 6;    // single-precision float

// Pin directions.
constexpr int32_t DR_IN = 0;
constexpr int32_t DR_OUT = 1;
constexpr int32_t DR_PARAMETER = 3;  // a set-up value, handled like an input

// Pin flags.
constexpr int32_t IO_REPEAT_LAST = 8;   // the last described pin repeats to fill the host's pin count
constexpr int32_t IO_FILENAME = 0x10;   // a text pin holding a file name; extra_text is the extension

// Pin statuses.
constexpr int32_t ST_STATIC = 0;
constexpr int32_t ST_ONE_CHANGE = 1;  // seen once by the pin-change handler, then back to ST_STATIC
constexpr int32_t ST_STREAMING = 2;

// Event kinds.
constexpr int32_t EK_PIN_STATUS = 0;
constexpr int32_t EK_MIDI = 2;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(SE1Descriptor, magic) == 0, "descriptor layout");
static_assert(offsetof(SE1Descriptor, dispatcher) == 4, "descriptor layout");
static_assert(offsetof(SE1Descriptor, reserved_8) == 8, "descriptor layout");
static_assert(offsetof(SE1Descriptor, object) == 32, "descriptor layout");
static_assert(offsetof(SE1Descriptor, reserved_36) == 36, "descriptor layout");
static_assert(offsetof(SE1Descriptor, word_40) == 40, "descriptor layout");
static_assert(offsetof(SE1Descriptor, process) == 44, "descriptor layout");
static_assert(offsetof(SE1Descriptor, reserved_48) == 48, "descriptor layout");
static_assert(sizeof(SE1Descriptor) == 108, "descriptor layout");

static_assert(offsetof(SE1ModuleProperties, name) == 0, "module properties layout");
static_assert(offsetof(SE1ModuleProperties, unique_id) == 4, "module properties layout");
static_assert(offsetof(SE1ModuleProperties, about) == 8, "module properties layout");
static_assert(offsetof(SE1ModuleProperties, flags) == 12, "module properties layout");
static_assert(sizeof(SE1ModuleProperties) == 16, "module properties layout");

static_assert(offsetof(SE1PinProperties, value_address) == 0, "pin properties layout");
static_assert(offsetof(SE1PinProperties, direction) == 4, "pin properties layout");
static_assert(offsetof(SE1PinProperties, datatype) == 8, "pin properties layout");
static_assert(offsetof(SE1PinProperties, name) == 12, "pin properties layout");
static_assert(offsetof(SE1PinProperties, default_value) == 16, "pin properties layout");
static_assert(offsetof(SE1PinProperties, extra_text) == 20, "pin properties layout");
static_assert(offsetof(SE1PinProperties, flags) == 24, "pin properties layout");
static_assert(offsetof(SE1PinProperties, reserved) == 28, "pin properties layout");
static_assert(sizeof(SE1PinProperties) == 32, "pin properties layout");

static_assert(offsetof(SE1HostEvent, time_stamp) == 0, "host event layout");
static_assert(offsetof(SE1HostEvent, kind) == 4, "host event layout");
static_assert(offsetof(SE1HostEvent, data1) == 8, "host event layout");
static_assert(offsetof(SE1HostEvent, data2) == 12, "host event layout");
static_assert(offsetof(SE1HostEvent, extra) == 16, "host event layout");
static_assert(sizeof(SE1HostEvent) == 20, "host event layout");
#endif
