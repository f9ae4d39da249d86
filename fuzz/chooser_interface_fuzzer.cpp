// The MIDI chooser through its binary interface: the two exports, the
// record's dispatcher, event and process entries and the host callback,
// driven by a host whose pin count, version, events, MIDI words and order of
// calls all come from the input.
//
// The host keeps to the interface contract, because what the contract calls
// a programming error of the host is not the plug-in's fault: it delivers no
// event before MD_OPEN and none whose stamp differs from its clock, names only
// pins the instance has in status events (and sends none to an instance
// without pins), never sends MD_ADD_EVENT or MD_EVENTS_EMPTY, clears every
// pin record before a query, puts only real functions into ET_CALL_FUNCTION
// events, and never touches a record after MD_CLOSE. Within that contract a
// finding is: any sanitizer report, any failed contract check inside the
// plug-in, a host opcode the interface does not have, and any MIDI that
// differs from what the chooser's selection and channel rules send.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "se_sdk2/SEAssert.h"
#include "se_sdk2/SERecords.h"

// The library's exports, compiled into this fuzzer.
extern "C" int32_t getModuleProperties(int32_t index, SEModuleProperties* props);
extern "C" void* makeModule(int32_t index, int32_t type, SEHostCallback callback, int32_t host_handle);

namespace {

constexpr intptr_t kMinimumHostVersion = 100164;
constexpr int32_t kFixedPins = 4;
constexpr int32_t kOutPin = 3;
constexpr int32_t kMaxObjects = 3;
constexpr int32_t kMaxOperations = 3000;

// Any 32-bit pattern as a float: NaN, infinities and denormals included.
float anyFloat(FuzzedDataProvider& in) {
  const uint32_t bits = in.ConsumeIntegral<uint32_t>();
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "chooser_interface_fuzzer: %s\n", what);
    std::abort();
  }
}

struct Sent {
  int32_t pin;
  uint32_t message;
  uint32_t stamp;
  bool operator==(const Sent& o) const { return pin == o.pin && message == o.message && stamp == o.stamp; }
};

// One processing object and what the host knows and expects of it.
struct Object {
  SEModuleRecord* record = nullptr;
  int32_t hostVersion = 0;
  int32_t pinCount = 0;
  uint32_t clock = 0;
  bool open = false;
  int64_t sleeps = 0;
  int64_t processChanged = 0;
  std::vector<Sent> sent;      // HC_SEND_MIDI since the last comparison
  std::vector<Sent> expected;  // what the chooser's rules send for the same calls
  // The list pins' variables, from the pin table; null when not described.
  int16_t* choice = nullptr;
  int16_t* channel = nullptr;
  int16_t* notesOff = nullptr;
  // The selection as the rules track it.
  int32_t inputCount = 0;
  int32_t lastChoice = -1;
  int32_t lastChannel = -1;

  bool described() const { return hostVersion >= kMinimumHostVersion; }
  // Pin 3 exists and the chooser took it as its output.
  bool hasOut() const { return described() && pinCount > kOutPin; }
};

Object g_objects[kMaxObjects];
std::vector<SEGUIRecord*> g_guis;
SEModule_base* g_called = nullptr;  // what the last ET_CALL_FUNCTION reached

Object* objectOf(const SEModuleRecord* record) {
  for (Object& o : g_objects) {
    if (o.record != nullptr && o.record == record) return &o;
  }
  return nullptr;
}

// [the host thread: the chooser starts no threads]
intptr_t hostCallback(SEModuleRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                      float opt) {
  require(opt == 0.0f, "a host call with a non-zero float");
  Object* o = objectOf(record);
  require(o != nullptr, "a host call from a record the host does not hold");
  switch (opcode) {
    case HC_SAMPLE_TIME:
      return static_cast<intptr_t>(o->clock);
    case HC_SEND_MIDI:
      require(o->open, "MIDI sent before MD_OPEN");
      o->sent.push_back(Sent{index, static_cast<uint32_t>(value),
                             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr))});
      return 0;
    case HC_SLEEP:
      ++o->sleeps;
      return 0;
    case HC_PIN_COUNT:
      return o->pinCount;
    case HC_PROCESS_CHANGED:
      ++o->processChanged;
      return 0;
    case HC_HOST_VERSION:
      return o->hostVersion;
    default:
      // The chooser has no signal pins, so not even HC_PIN_BUFFER is due.
      std::fprintf(stderr, "host opcode %d\n", opcode);
      require(false, "a host opcode the chooser has no use for");
      return 0;
  }
}

void onCall(SEModule_base* module) { g_called = module; }

intptr_t dispatch(Object& o, int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                  float opt = 0.0f) {
  return o.record->dispatcher(o.record, opcode, index, value, ptr, opt);
}

void deliver(Object& o, SEEvent event) {
  o.clock = event.time_stamp;  // every event at its own time
  o.record->event(o.record->object, &event);
}

void expectAllNotesOff(Object& o, int32_t channel) {
  if (channel == -1) {
    for (uint32_t c = 0; c < 16; ++c) o.expected.push_back(Sent{kOutPin, 0x7BB0u + c, o.clock});
  } else if (channel >= 0 && channel <= 15) {
    o.expected.push_back(Sent{kOutPin, 0x7BB0u + static_cast<uint32_t>(channel), o.clock});
  }
  // Any other channel value passed no channel messages: nothing to silence.
}

// What a status event on any pin does to the selection; answers the Choice
// the chooser must leave in its variable.
int32_t expectStatus(Object& o) {
  // Without a pin table the pins are unbound and the handler never runs;
  // without inputs it returns at once.
  if (!o.described() || o.inputCount <= 0) return o.choice != nullptr ? *o.choice : 0;
  // Inputs mean more than four pins, so all three list pins are there.
  const int32_t maxChoice = o.inputCount - 1;
  int32_t c = *o.choice;
  c = c < 0 ? 0 : (c > maxChoice ? maxChoice : c);
  const int32_t channel = *o.channel;
  if (o.lastChoice != -1 && o.lastChoice <= maxChoice) {
    if (c == o.lastChoice && channel == o.lastChannel) return c;
    if (*o.notesOff != 0) expectAllNotesOff(o, o.lastChannel);
  }
  o.lastChoice = c;
  o.lastChannel = channel;
  return c;
}

void expectMidi(Object& o, uint32_t message, int32_t identifier) {
  if (!o.hasOut()) return;
  const int16_t input = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(identifier) & 0xFFFFu));
  if (input != *o.choice) return;
  const int32_t channel = *o.channel;
  if (channel == -1 || (message & 0xF0u) == 0xF0u || static_cast<int32_t>(message & 0x0Fu) == channel)
    o.expected.push_back(Sent{kOutPin, message, o.clock});
}

void compareMidi(Object& o) {
  require(o.sent == o.expected, "the MIDI sent differs from what the selection and channel rules send");
  o.sent.clear();
  o.expected.clear();
}

// Reads the pin table as a host does after making the object.
void readPinTable(Object& o) {
  for (int32_t j = -2; j < 8; ++j) {
    SEPinProperties properties;
    std::memset(&properties, 0, sizeof properties);
    const intptr_t answer = dispatch(o, MD_PIN_PROPERTIES, j, 0, &properties);
    const bool exists = o.described() && j >= 0 && j <= 4;
    require(answer == (exists ? 1 : 0), "MD_PIN_PROPERTIES answers for exactly the five pins of a new host");
    if (!exists) continue;
    // Pins 0 to 2 come from descriptions 0 to 2; the host has them only when
    // its count reaches that far.
    if (j == 0 && o.pinCount > 0) o.choice = static_cast<int16_t*>(properties.variable);
    if (j == 1 && o.pinCount > 1) o.channel = static_cast<int16_t*>(properties.variable);
    if (j == 2 && o.pinCount > 2) o.notesOff = static_cast<int16_t*>(properties.variable);
  }
}

void makeObject(FuzzedDataProvider& in) {
  Object* slot = nullptr;
  for (Object& o : g_objects) {
    if (o.record == nullptr) slot = &o;
  }
  if (slot == nullptr) return;
  *slot = Object();
  // Mostly hosts around the version the chooser needs, sometimes any.
  slot->hostVersion = in.ConsumeBool()
                          ? static_cast<int32_t>(kMinimumHostVersion) + in.ConsumeIntegralInRange<int32_t>(-2, 2000)
                          : in.ConsumeIntegral<int32_t>();
  // Any count a host could give, negative ones included; the chooser makes
  // one pin object per pin, so the count stays within what memory holds.
  slot->pinCount = in.ConsumeIntegralInRange<int32_t>(-3, 300);
  const int32_t handle = in.ConsumeIntegral<int32_t>();
  void* made = makeModule(0, SE_TYPE_MODULE, &hostCallback, handle);
  require(made != nullptr, "makeModule(0, 1) made no object");
  SEModuleRecord* record = static_cast<SEModuleRecord*>(made);
  require(record->magic == SE_MODULE_MAGIC && record->version == SE_RECORD_VERSION &&
              record->host_handle == handle && record->object != nullptr,
          "module record fields");
  slot->record = record;
  readPinTable(*slot);
}

void openObject(Object& o, FuzzedDataProvider& in) {
  if (o.open) return;  // a host opens once
  o.clock = in.ConsumeIntegral<uint32_t>();
  dispatch(o, MD_SET_SAMPLE_RATE, 0, 0, nullptr, anyFloat(in));
  dispatch(o, MD_SET_BUFFER_SIZE, 0, in.ConsumeIntegral<int32_t>());
  const int64_t changedBefore = o.processChanged;
  dispatch(o, MD_OPEN);
  o.open = true;
  require(o.processChanged - changedBefore == (o.described() ? 1 : 0),
          "MD_OPEN installs the sleeping process function exactly when the host is new enough");
  o.inputCount = o.pinCount > kFixedPins ? o.pinCount - kFixedPins : 0;
  o.lastChoice = -1;
  o.lastChannel = -1;
}

void closeObject(Object& o) {
  require(dispatch(o, MD_CLOSE) == 1, "MD_CLOSE answers 1");
  compareMidi(o);
  o.record = nullptr;
}

// A status event for a pin the instance has, after the host wrote a list
// pin's new value into its variable.
void statusEvent(Object& o, FuzzedDataProvider& in) {
  if (o.pinCount <= 0) return;
  const int32_t pin = in.ConsumeIntegralInRange<int32_t>(0, o.pinCount - 1);
  int16_t* variable = pin == 0 ? o.choice : pin == 1 ? o.channel : pin == 2 ? o.notesOff : nullptr;
  if (variable != nullptr) {
    int16_t value;
    switch (in.ConsumeIntegralInRange(0, 2)) {
      case 0:  // a Choice a host offers: one of the inputs, or just past them
        value = static_cast<int16_t>(in.ConsumeIntegralInRange<int32_t>(-1, o.inputCount + 1));
        break;
      case 1:  // a Channel list value, All or 1 to 16
        value = static_cast<int16_t>(in.ConsumeIntegralInRange<int32_t>(-1, 15));
        break;
      default:
        value = in.ConsumeIntegral<int16_t>();
        break;
    }
    *variable = value;
  }
  SEEvent event{};
  event.time_stamp = o.clock + in.ConsumeIntegralInRange<uint32_t>(0, 5000);
  event.type = ET_PIN_STATUS;
  event.param1 = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, 2) : in.ConsumeIntegral<int32_t>();
  event.param3 = pin;
  o.clock = event.time_stamp;
  const int32_t clamped = expectStatus(o);
  deliver(o, event);
  if (o.choice != nullptr) require(*o.choice == clamped, "a status event leaves the Choice clamped to the inputs");
  compareMidi(o);
}

void midiEvent(Object& o, FuzzedDataProvider& in) {
  SEEvent event{};
  event.time_stamp = o.clock + in.ConsumeIntegralInRange<uint32_t>(0, 5000);
  event.type = ET_MIDI;
  // Any word: bits 24 to 31 are no part of a packed message, yet a host
  // may leave them set.
  event.param1 = in.ConsumeBool() ? in.ConsumeIntegral<int32_t>() : in.ConsumeIntegral<int32_t>() & 0xFFFFFF;
  event.param2 = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-1, o.inputCount + 1)
                                  : in.ConsumeIntegral<int32_t>();
  o.clock = event.time_stamp;
  expectMidi(o, static_cast<uint32_t>(event.param1), event.param2);
  deliver(o, event);
  compareMidi(o);
}

void otherEvent(Object& o, FuzzedDataProvider& in) {
  SEEvent event{};
  event.time_stamp = o.clock + in.ConsumeIntegralInRange<uint32_t>(0, 5000);
  if (in.ConsumeBool()) {
    event.type = ET_CALL_FUNCTION;
    event.param3 = reinterpret_cast<intptr_t>(&onCall);
    g_called = nullptr;
    deliver(o, event);
    require(g_called == o.record->object, "ET_CALL_FUNCTION calls the function with the module");
  } else {
    // A type the interface gives no meaning: ignored whatever it carries.
    do {
      event.type = in.ConsumeIntegral<int32_t>();
    } while (event.type == ET_PIN_STATUS || event.type == ET_MIDI || event.type == ET_CALL_FUNCTION);
    event.param1 = in.ConsumeIntegral<int32_t>();
    event.param2 = in.ConsumeIntegral<int32_t>();
    event.param3 = static_cast<intptr_t>(in.ConsumeIntegral<int64_t>());
    deliver(o, event);
  }
  compareMidi(o);
}

void processCall(Object& o, FuzzedDataProvider& in) {
  const int64_t sleepsBefore = o.sleeps;
  const int32_t offset = in.ConsumeIntegralInRange<int32_t>(0, 4096);
  const int32_t frames = in.ConsumeIntegralInRange<int32_t>(0, 4096);
  o.record->process(o.record->object, offset, frames);
  o.clock += static_cast<uint32_t>(frames);
  require(o.sleeps - sleepsBefore == (o.described() ? 1 : 0),
          "the process function only asks to sleep, once per call, once installed");
  compareMidi(o);
}

void otherOpcode(Object& o, FuzzedDataProvider& in) {
  int32_t scratch[16] = {};
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: {
      SEProcessInfo* info = reinterpret_cast<SEProcessInfo*>(dispatch(o, MD_PROCESS_INFO));
      require(info != nullptr && info->one == 1 && info->size == static_cast<int32_t>(sizeof(SEProcessRecord)) &&
                  info->record != nullptr && info->record->function == o.record->process,
              "MD_PROCESS_INFO names the object's current process function");
      break;
    }
    case 1:
      require(dispatch(o, MD_RESUME, in.ConsumeIntegral<int32_t>()) == 0, "MD_RESUME answers 0");
      break;
    case 2:
      require(dispatch(o, MD_OPCODE_12, in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<int32_t>(), scratch) == 0,
              "opcode 12 answers 0");
      break;
    case 3:
      dispatch(o, in.ConsumeBool() ? MD_SET_SAMPLE_RATE : MD_SET_BUFFER_SIZE, 0, in.ConsumeIntegral<int32_t>(),
               nullptr, anyFloat(in));
      break;
    default: {
      // Opcodes with no action in this generation, 7 and 10 excepted (those
      // belong to the older interface and are a host error here).
      int32_t opcode = in.ConsumeIntegral<int32_t>();
      if (opcode >= 0 && opcode <= 3) opcode += 4;
      if (opcode == MD_PIN_PROPERTIES || opcode == MD_ADD_EVENT || opcode == MD_RESUME ||
          opcode == MD_EVENTS_EMPTY || opcode == MD_OPCODE_12 || opcode == MD_PROCESS_INFO)
        opcode = 9;
      require(dispatch(o, opcode, in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<int32_t>(), scratch) == 0,
              "an opcode without action answers 0");
      break;
    }
  }
  compareMidi(o);
}

void exports(FuzzedDataProvider& in) {
  const int32_t index = in.ConsumeIntegral<int32_t>();
  SEModuleProperties props;
  std::memset(&props, 0xA5, sizeof props);
  SEModuleProperties untouched = props;
  const int32_t answer = getModuleProperties(index, &props);
  if (index == 0) {
    require(answer == 1 && props.name != nullptr && props.flags == 0x8C0 &&
                props.unused1 == untouched.unused1 && props.unused2 == untouched.unused2,
            "getModuleProperties(0)");
  } else {
    require(answer == 0 && std::memcmp(&props, &untouched, sizeof props) == 0,
            "getModuleProperties of another index answers 0 and writes nothing");
  }
  const int32_t makeIndex = in.ConsumeBool() ? 0 : in.ConsumeIntegral<int32_t>();
  const int32_t type = in.ConsumeIntegral<int32_t>();
  void* made = makeModule(makeIndex, type, &hostCallback, 7);
  if (makeIndex != 0 || (type != SE_TYPE_MODULE && type != SE_TYPE_GUI)) {
    require(made == nullptr, "makeModule makes nothing for another index or type");
  } else if (made != nullptr) {
    // Made outside the host's table: closed at once, before any other call.
    if (type == SE_TYPE_MODULE) {
      SEModuleRecord* record = static_cast<SEModuleRecord*>(made);
      require(record->dispatcher(record, MD_CLOSE, 0, 0, nullptr, 0.0f) == 1, "MD_CLOSE answers 1");
    } else {
      SEGUIRecord* gui = static_cast<SEGUIRecord*>(made);
      require(gui->magic == SE_GUI_MAGIC && gui->host_handle == 7, "GUI record fields");
      g_guis.push_back(gui);
    }
  }
}

void guiCall(FuzzedDataProvider& in) {
  if (g_guis.empty()) return;
  const size_t which = in.ConsumeIntegralInRange<size_t>(0, g_guis.size() - 1);
  SEGUIRecord* gui = g_guis[which];
  int32_t scratch[16] = {};
  const int32_t opcode = in.ConsumeIntegralInRange<int32_t>(-1, 14);
  const intptr_t answer = gui->dispatcher(gui, opcode, in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<int32_t>(),
                                          scratch, anyFloat(in));
  if (opcode == 1) {
    require(answer == 1, "GUI opcode 1 answers 1");
    g_guis.erase(g_guis.begin() + static_cast<std::ptrdiff_t>(which));
  } else {
    require(answer == 0, "the chooser's GUI hooks answer 0");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int32_t failuresBefore = SEAssertionFailures(nullptr);

  for (int32_t step = 0; step < kMaxOperations && in.remaining_bytes() > 0; ++step) {
    const int32_t op = in.ConsumeIntegralInRange(0, 11);
    Object& o = g_objects[in.ConsumeIntegralInRange(0, kMaxObjects - 1)];
    if (op == 0) {
      makeObject(in);
      continue;
    }
    if (op == 1) {
      exports(in);
      continue;
    }
    if (op == 2) {
      guiCall(in);
      continue;
    }
    if (o.record == nullptr) continue;
    switch (op) {
      case 3:
        openObject(o, in);
        break;
      case 4:
        closeObject(o);
        break;
      case 5:
      case 6:
        if (o.open) statusEvent(o, in);
        break;
      case 7:
      case 8:
        if (o.open) midiEvent(o, in);
        break;
      case 9:
        if (o.open) otherEvent(o, in);
        break;
      case 10:
        if (o.open) processCall(o, in);
        break;
      default:
        otherOpcode(o, in);
        break;
    }
  }

  for (Object& o : g_objects) {
    if (o.record != nullptr) closeObject(o);
  }
  for (SEGUIRecord* gui : g_guis) gui->dispatcher(gui, 1, 0, 0, nullptr, 0.0f);
  g_guis.clear();

  const char* text = nullptr;
  if (SEAssertionFailures(&text) != failuresBefore) {
    std::fprintf(stderr, "failed check: %s\n", text != nullptr ? text : "?");
    require(false, "a contract check failed although the host kept to the contract");
  }
  return 0;
}
