/*
 * Drives one plug-in object through its life: create() makes it and reads its pin table, open()
 * readies it, events and process() run it, and close() or the destructor ends it. Calls the
 * plug-in makes come back through hostCallback, which finds the owning host by record and passes
 * them to answerCall(), where they are answered, counted and optionally logged. The sample clock
 * links both directions: delivered events set it, process() advances it, and HC_SAMPLE_TIME
 * reports it. pins() turns the table read at creation into the actual pin list that the sending
 * methods rely on.
 */
#include "se2/Se2Host.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "ListText.h"
#include "PluginCall.h"
#include "PluginLibrary.h"

namespace tamsorel {

using namespace se2;

namespace {

// A plug-in that answers "yes" for every description index would keep the
// table query going for ever; no real module comes near this many pins.
constexpr int32_t kMaxDescriptions = 4096;

// Every object of every host in the process, by record. The plug-in hands
// back only its record with a host call, and one process may run several
// hosts (tests do), so the callback looks the caller up here.
// Never destroyed, so a host that outlives static destruction (one held in
// a global) can still unregister its object.
std::mutex& registryMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::unordered_map<const ModuleRecord*, Se2Host*>& registry() {
  static auto* entries = new std::unordered_map<const ModuleRecord*, Se2Host*>;
  return *entries;
}

void registerObject(const ModuleRecord* record, Se2Host* host) {
  std::lock_guard<std::mutex> lock(registryMutex());
  // Assignment replaces an entry left under the same address, so the newest host owns a reused
  // address.
  registry()[record] = host;
}

void unregisterObject(const ModuleRecord* record) {
  std::lock_guard<std::mutex> lock(registryMutex());
  registry().erase(record);
}

// [any thread the plug-in calls from]
intptr_t hostCallback(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value,
                      void* ptr, float opt) {
  Se2Host* host = nullptr;
  {
    // The registry lock covers the lookup alone. It is released before answerCall() takes the
    // host's own mutex, so a slow answer or observer does not hold up the callbacks of other
    // hosts.
    std::lock_guard<std::mutex> lock(registryMutex());
    const auto found = registry().find(record);
    if (found != registry().end()) host = found->second;
  }
  // A record no host knows (a call from a constructor, or from an object
  // made outside create()) gets the answer an absent host would give.
  if (host == nullptr) return 0;
  return host->answerCall(opcode, index, value, ptr, opt);
}

std::string copyText(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// A description yields a pin unless it is marked IO_UI_COMMUNICATION without IO_UI_WITH_PIN: flags
// 0x400 give false, while 0x8400 and 8 give true.
bool takesPin(int32_t flags) {
  return (flags & IO_UI_COMMUNICATION) == 0 || (flags & IO_UI_WITH_PIN) != 0;
}

// The number a list pin's default stands for: the text is usually the
// number itself, else an item name.
int32_t listDefault(const Se2PinInfo& pin) {
  int32_t value = 0;
  if (parseListNumber(pin.defaultText, value)) return value;
  if (parseListText(pin.listText).valueOf(pin.defaultText, value)) return value;
  // A text that is neither a number nor an item name falls back to 0, whatever the failed attempts
  // left in value.
  return 0;
}

}  // namespace

std::string se2HostOpcodeName(int32_t opcode) {
  switch (opcode) {
    case HC_SAMPLE_TIME: return "HC_SAMPLE_TIME";
    case HC_SEND_MIDI: return "HC_SEND_MIDI";
    case HC_PIN_BUFFER: return "HC_PIN_BUFFER";
    case HC_SLEEP: return "HC_SLEEP";
    case HC_PIN_COUNT: return "HC_PIN_COUNT";
    case HC_PROCESS_CHANGED: return "HC_PROCESS_CHANGED";
    case HC_HOST_VERSION: return "HC_HOST_VERSION";
    default: return "HC_" + std::to_string(opcode);
  }
}

std::string formatSe2HostCall(const Se2HostCall& call) {
  // Ten characters and the terminator fit in 16 bytes. The cast to unsigned prints negative values
  // as their bit pattern, so -1 shows as 0xffffffff.
  char value[16];
  std::snprintf(value, sizeof value, "0x%08x", static_cast<unsigned>(call.value));
  return "clock " + std::to_string(call.clock) + " " + se2HostOpcodeName(call.opcode) + " index " +
         std::to_string(call.index) + " value " + value + " ptr " +
         std::to_string(static_cast<long long>(call.ptr)) + " -> " +
         std::to_string(static_cast<long long>(call.answer));
}

Se2Host::Se2Host(GetModulePropertiesEntry getModuleProperties, MakeModuleEntry makeModule)
    : m_getModuleProperties(getModuleProperties), m_makeModule(makeModule) {
  // A missing getModuleProperties is no error here: the method of that name then answers 0, as for
  // an unknown type, and create() carries on without an identity.
  if (m_makeModule == nullptr) m_error = "no makeModule entry";
}

Se2Host::Se2Host(const PluginLibrary& library) {
  if (!library.isLoaded()) {
    m_error = "no plug-in loaded";
  } else if (library.generation() != InterfaceGeneration::Second) {
    m_error = library.path() + " does not speak the second-generation interface";
  } else {
    m_getModuleProperties = library.entry<GetModulePropertiesEntry>("getModuleProperties");
    m_makeModule = library.entry<MakeModuleEntry>("makeModule");
  }
}

Se2Host::~Se2Host() {
  // Calls each dispatcher directly instead of using guiDispatch(), which erases from m_guis on
  // opcode 1 and would invalidate this loop. GUI objects are closed before the module object.
  for (GuiRecord* gui : m_guis) inPluginCall(dispatcherCallName(1), -1, [&] { return gui->dispatcher(gui, 1, 0, 0, nullptr, 0.0f); });
  m_guis.clear();
  if (m_record != nullptr) close();
}

HostCallback Se2Host::callback() { return &hostCallback; }

int32_t Se2Host::getModuleProperties(int32_t index, ModuleProperties* props) const {
  if (m_getModuleProperties == nullptr) return 0;
  return inPluginCall("getModuleProperties", -1, [&] { return m_getModuleProperties(index, props); });
}

void* Se2Host::makeModule(int32_t index, int32_t type, int32_t hostHandle) const {
  return makeModule(index, type, &hostCallback, hostHandle);
}

// The caller owns what this answers: the object is neither registered nor remembered, so the
// destructor does not close it, and its calls through the host's own callback get 0.
void* Se2Host::makeModule(int32_t index, int32_t type, HostCallback callback,
                          int32_t hostHandle) const {
  if (m_makeModule == nullptr) return nullptr;
  return inPluginCall("makeModule", -1, [&] { return m_makeModule(index, type, callback, hostHandle); });
}

void Se2Host::setCallObserver(std::function<void(const Se2HostCall&)> observer) {
  m_observer = std::move(observer);
}

// A fixed count overrides the table. It may be smaller than the table, which cuts the pin list
// short, or larger, which lets pins() repeat the last description.
void Se2Host::setPinCount(int32_t count) {
  m_pinCount = count;
  m_pinCountSet = true;
}

void Se2Host::usePinCountFromTable() { m_pinCountSet = false; }

int32_t Se2Host::pinCount() const {
  if (m_pinCountSet) return m_pinCount;
  return static_cast<int32_t>(std::count_if(m_descriptions.begin(), m_descriptions.end(),
                                            [](const Se2PinInfo& d) { return d.takesPin; }));
}

bool Se2Host::create(int32_t index) {
  if (m_makeModule == nullptr) {
    // Keeps the more exact reason a constructor may already have stored.
    if (m_error.empty()) m_error = "no makeModule entry";
    return false;
  }
  if (m_record != nullptr) {
    m_error = "an object already exists";
    return false;
  }
  // Registered before anything reaches the object, so even the first host
  // call finds this host.
  auto* record = static_cast<ModuleRecord*>(
      inPluginCall("makeModule", -1, [&] { return m_makeModule(index, TYPE_MODULE, &hostCallback, m_hostHandle); }));
  if (record == nullptr) {
    m_error = "makeModule(" + std::to_string(index) + ", 1) answered null";
    return false;
  }
  registerObject(record, this);
  // Must be set before readDescriptions(), whose queries go through dispatch(). That answers 0
  // without a record, and the table would come out empty.
  m_record = record;
  m_open = false;
  m_error.clear();
  readIdentity(index);
  readDescriptions();
  return true;
}

void Se2Host::readIdentity(int32_t index) {
  ModuleProperties props{};
  // Exactly 1 counts as success. On another answer the identity fields are left as they were, so
  // m_hasModuleProperties tells whether they describe this object.
  m_hasModuleProperties = getModuleProperties(index, &props) == 1;
  if (!m_hasModuleProperties) return;
  m_name = copyText(props.name);
  m_id = copyText(props.id);
  m_about = copyText(props.about);
  m_moduleFlags = props.flags;
}

void Se2Host::readDescriptions() {
  m_descriptions.clear();
  for (int32_t j = 0; j < kMaxDescriptions; ++j) {
    PinProperties props{};
    // The first answer other than 1 marks the end of the table, so entries after a gap are not
    // read.
    if (queryPin(j, props) != 1) break;
    Se2PinInfo info;
    info.index = j;
    // Keeps the position in the table, while pins() renumbers index. The two differ once a
    // description without a pin comes earlier.
    info.description = j;
    info.name = copyText(props.name);
    info.direction = props.direction;
    info.datatype = props.datatype;
    // Recorded separately because copyText() turns null into an empty string, which would hide the
    // difference between no default and an empty one.
    info.hasDefault = props.default_value != nullptr;
    info.defaultText = copyText(props.default_value);
    info.hasList = props.list != nullptr;
    info.listText = copyText(props.list);
    info.flags = props.flags;
    info.variable = props.variable;
    info.takesPin = takesPin(props.flags);
    m_descriptions.push_back(std::move(info));
  }
}

// Builds the list afresh on each call. Take a table of A, B without a pin, and C with
// IO_REPEAT_LAST, and a count of 5: the result is A, C, C, C, C with indices 0 to 4 and
// descriptions 0, 2, 2, 2, 2. Without the repeat flag it would stop at A, C, shorter than
// pinCount().
std::vector<Se2PinInfo> Se2Host::pins() const {
  const int32_t count = pinCount();
  std::vector<Se2PinInfo> result;
  if (count <= 0) return result;
  for (const Se2PinInfo& d : m_descriptions) {
    if (static_cast<int32_t>(result.size()) >= count) break;
    if (!d.takesPin) continue;
    result.push_back(d);
  }
  // The plug-in repeats the last description it walked, which is the last
  // one of the table whenever pins are left over.
  if (!m_descriptions.empty() && static_cast<int32_t>(result.size()) < count) {
    const Se2PinInfo& last = m_descriptions.back();
    if (last.takesPin && (last.flags & IO_REPEAT_LAST) != 0) {
      while (static_cast<int32_t>(result.size()) < count) {
        Se2PinInfo copy = last;
        // The described variable belongs to the first pin alone. With null here, sendDefaults()
        // skips the copies and setList() sends their status without writing a value.
        copy.variable = nullptr;
        copy.repeated = true;
        result.push_back(std::move(copy));
      }
    }
  }
  int32_t midiInputs = 0;
  for (size_t i = 0; i < result.size(); ++i) {
    result[i].index = static_cast<int32_t>(i);
    // MIDI inputs have a numbering of their own, the one sendMidi() uses: for MIDI in, float in,
    // MIDI in, pins 0 and 2 become inputs 0 and 1.
    if (result[i].datatype == DT_MIDI && result[i].direction == DR_IN) result[i].midiInput = midiInputs++;
  }
  return result;
}

int32_t Se2Host::findPin(const std::string& name) const {
  for (const Se2PinInfo& pin : pins()) {
    // Repeated pins share a name, so the first of them is the one found.
    if (pin.name == name) return pin.index;
  }
  return -1;
}

int32_t Se2Host::midiInputPin(int32_t input) const {
  for (const Se2PinInfo& pin : pins()) {
    // The check on input keeps a negative number from matching, whatever midiInput holds on pins
    // that are not MIDI inputs.
    if (pin.midiInput == input && input >= 0) return pin.index;
  }
  return -1;
}

bool Se2Host::open() {
  if (m_record == nullptr || m_open) return false;
  // Rate and block size go first so that the plug-in already knows both when MD_OPEN reaches it.
  dispatch(MD_SET_SAMPLE_RATE, 0, 0, nullptr, m_sampleRate);
  dispatch(MD_SET_BUFFER_SIZE, 0, m_blockSize, nullptr, 0.0f);
  dispatch(MD_OPEN);
  m_open = true;
  return true;
}

bool Se2Host::sendDefaults() {
  if (!m_open) return false;
  // Covers inputs that have a variable. A list pin gets its default written before the status
  // event, so the plug-in reads the new value when told of the change; for other data types just
  // the event is sent.
  for (const Se2PinInfo& pin : pins()) {
    if (pin.direction != DR_IN || pin.variable == nullptr) continue;
    if (pin.datatype == DT_LIST) {
      *static_cast<int16_t*>(pin.variable) = static_cast<int16_t>(listDefault(pin));
    }
    sendStatus(pin.index, ST_ONE_CHANGE, m_clock);
  }
  return true;
}

bool Se2Host::close() {
  if (m_record == nullptr) return false;
  ModuleRecord* record = m_record;
  // The record stays registered while MD_CLOSE runs, so host calls made during teardown still find
  // this host. Afterwards its address serves merely as a key and is not read through.
  const intptr_t answer = inPluginCall(dispatcherCallName(MD_CLOSE), -1, [&] { return record->dispatcher(record, MD_CLOSE, 0, 0, nullptr, 0.0f); });
  // The record went with the object.
  unregisterObject(record);
  forget();
  return answer == 1;
}

void Se2Host::forget() {
  m_record = nullptr;
  m_open = false;
  // Pointers handed out by pinBuffer() end here, so the buffers may go only after the object that
  // could use them.
  m_buffers.clear();
}

intptr_t Se2Host::dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  // MD_CLOSE is refused because it has to go through close(); sent from here, it would leave
  // m_record and the registry pointing at a destroyed object.
  if (m_record == nullptr || opcode == MD_CLOSE) return 0;
  return inPluginCall(dispatcherCallName(opcode), -1, [&] { return m_record->dispatcher(m_record, opcode, index, value, ptr, opt); });
}

intptr_t Se2Host::queryPin(int32_t index, PinProperties& properties) {
  properties = PinProperties{};
  return dispatch(MD_PIN_PROPERTIES, index, 0, &properties);
}

ProcessInfo* Se2Host::processInfo() {
  return reinterpret_cast<ProcessInfo*>(dispatch(MD_PROCESS_INFO));
}

bool Se2Host::deliver(const Event& event) {
  if (m_record == nullptr) return false;
  // Set before the call, so an HC_SAMPLE_TIME asked while the event is handled gets the event's
  // stamp. A later process() counts on from there; deliverAsIs() leaves the clock alone.
  m_clock = event.time_stamp;
  return deliverAsIs(event);
}

bool Se2Host::deliverAsIs(const Event& event) {
  if (m_record == nullptr || m_record->event == nullptr) return false;
  // The entry takes a non-const pointer, so the plug-in works on a copy and the caller's event
  // stays unchanged.
  Event copy = event;
  m_record->event(m_record->object, &copy);
  return true;
}

bool Se2Host::sendStatus(int32_t pin, int32_t status, uint32_t stamp) {
  Event event{};
  event.time_stamp = stamp;
  event.type = ET_PIN_STATUS;
  event.param1 = status;
  event.param3 = pin;
  return deliver(event);
}

bool Se2Host::setList(int32_t pin, int16_t value, uint32_t stamp, int32_t status) {
  const std::vector<Se2PinInfo> all = pins();
  if (pin < 0 || pin >= static_cast<int32_t>(all.size())) return false;
  // Written before the status event, which prompts the plug-in to look at it. The data type is not
  // checked here: the caller must name a pin whose variable is 16 bits wide.
  if (all[pin].variable != nullptr) *static_cast<int16_t*>(all[pin].variable) = value;
  return sendStatus(pin, status, stamp);
}

bool Se2Host::sendMidi(int32_t input, uint32_t message, uint32_t stamp) {
  Event event{};
  event.time_stamp = stamp;
  event.type = ET_MIDI;
  event.param1 = static_cast<int32_t>(message);
  // This is the MIDI input's number, not a pin index; midiInputPin() maps one to the other.
  event.param2 = input;
  return deliver(event);
}

bool Se2Host::callFunction(EventFunction function, uint32_t stamp) {
  Event event{};
  event.time_stamp = stamp;
  event.type = ET_CALL_FUNCTION;
  event.param3 = reinterpret_cast<intptr_t>(function);
  return deliver(event);
}

bool Se2Host::process(int32_t frames, int32_t bufferOffset) {
  if (m_record == nullptr || !m_open || m_record->process == nullptr) return false;
  // Always the field as it is now: the plug-in may have swapped it.
  {
    PluginCallScope call("process");
    m_record->process(m_record->object, bufferOffset, frames);
  }
  // Advanced after the block, so calls made during it see its start: from clock 1000 with 64
  // frames they get 1000, and the next block starts at 1064. The unsigned sum wraps at 2^32.
  m_clock += static_cast<uint32_t>(frames);
  return true;
}

// Also runs inside answerCall() with m_mutex held, so it must not lock that mutex itself.
float* Se2Host::pinBuffer(int32_t pin) {
  if (pin < 0 || pin >= pinCount()) return nullptr;
  std::vector<float>& buffer = m_buffers[pin];
  // Allocated silent on first request, with at least one sample so the address is usable even at
  // block size 0. An existing buffer is handed back with its size and contents.
  if (buffer.empty()) buffer.assign(static_cast<size_t>(std::max(m_blockSize, 1)), 0.0f);
  return buffer.data();
}

GuiRecord* Se2Host::createGui(int32_t index) {
  auto* gui = static_cast<GuiRecord*>(makeModule(index, TYPE_GUI, m_hostHandle));
  if (gui != nullptr) m_guis.push_back(gui);
  return gui;
}

intptr_t Se2Host::guiDispatch(GuiRecord* gui, int32_t opcode, int32_t index, int32_t value,
                              void* ptr, float opt) {
  const auto found = std::find(m_guis.begin(), m_guis.end(), gui);
  // Compares addresses without reading the record, so a GUI already closed gets 0 instead of a
  // call into a dead object.
  if (found == m_guis.end()) return 0;
  const intptr_t answer = inPluginCall(dispatcherCallName(opcode), -1, [&] { return gui->dispatcher(gui, opcode, index, value, ptr, opt); });
  // Forgotten once closed, so the destructor does not close it a second time.
  if (opcode == 1) m_guis.erase(found);
  return answer;
}

int64_t Se2Host::callCount(int32_t opcode) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_counts.find(opcode);
  return found == m_counts.end() ? 0 : found->second;
}

void Se2Host::clearLog() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.clear();
  m_midi.clear();
  m_counts.clear();
}

intptr_t Se2Host::answerCall(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  // Held to the end of the function, observer included, because the plug-in may call from several
  // threads. An observer must therefore not call callCount() or clearLog(), which lock the same
  // mutex.
  std::lock_guard<std::mutex> lock(m_mutex);
  intptr_t answer = 0;
  switch (opcode) {
    case HC_SAMPLE_TIME:
      answer = static_cast<intptr_t>(m_clock);
      break;
    case HC_SEND_MIDI:
      // The stamp travels in the pointer argument.
      m_midi.push_back(Se2MidiMessage{index, static_cast<uint32_t>(value),
                                      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)), m_clock});
      break;
    case HC_PIN_BUFFER:
      answer = reinterpret_cast<intptr_t>(pinBuffer(index));
      break;
    case HC_PIN_COUNT:
      answer = pinCount();
      break;
    case HC_HOST_VERSION:
      answer = m_hostVersion;
      break;
    case HC_SLEEP:
    case HC_PROCESS_CHANGED:
    default:
      // Counted and logged; nothing to answer.
      break;
  }
  // Counting does not depend on m_logCalls, so callCount() works with the log switched off.
  ++m_counts[opcode];
  // Built after the switch so that the log and the observer see the answer along with the
  // arguments.
  Se2HostCall call{opcode, index, value, reinterpret_cast<intptr_t>(ptr), opt, m_clock, answer};
  if (m_logCalls) m_calls.push_back(call);
  if (m_observer) m_observer(call);
  return answer;
}

}  // namespace tamsorel
