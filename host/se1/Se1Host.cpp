/*
 * Runs first-generation plug-in modules as numbered voices and answers the calls they make back to
 * the host. create() makes every voice through "main", registers its descriptor and reads the pin
 * table; openVoice() then makes the buffers and queues defaults, and the process calls run the
 * open voices. A call from the plug-in enters at hostCallback(), which finds host and voice by
 * descriptor and passes to answerCall(). That method reads and changes the same per-voice clock,
 * sleep flag, texts and buffers that the public methods use, under the host's mutex, while calls
 * into the plug-in are made without holding it.
 */
#include "se1/Se1Host.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include "PluginCall.h"
#include "PluginLibrary.h"

namespace tamsorel {

using namespace se1;

namespace {

// A plug-in that answers "yes" for every pin index would keep the table
// query going for ever; no real module comes near this many pins.
constexpr int32_t kMaxPins = 4096;

// Every voice of every host in the process, by descriptor. The plug-in hands
// back only its descriptor with a host call, and one process may run several
// hosts (tests do), so the callback looks the caller up here.
struct RegistryEntry {
  // A null host doubles as "not found": hostCallback() starts from a default entry and overwrites
  // it only when the descriptor is registered.
  Se1Host* host = nullptr;
  int32_t voice = -1;
};

// Never destroyed, so a host that outlives static destruction (one held in
// a global) can still unregister its voices.
std::mutex& registryMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Leaked for the same reason as its mutex. Read and change it only with registryMutex() held.
std::unordered_map<const Descriptor*, RegistryEntry>& registry() {
  static auto* entries = new std::unordered_map<const Descriptor*, RegistryEntry>;
  return *entries;
}

// Assignment replaces an entry already stored under this address, so a descriptor allocated where
// an earlier one stood maps to its new owner.
void registerVoice(const Descriptor* descriptor, Se1Host* host, int32_t voice) {
  std::lock_guard<std::mutex> lock(registryMutex());
  registry()[descriptor] = RegistryEntry{host, voice};
}

void unregisterVoice(const Descriptor* descriptor) {
  std::lock_guard<std::mutex> lock(registryMutex());
  registry().erase(descriptor);
}

// [any thread the plug-in calls from]
intptr_t hostCallback(Descriptor* descriptor, int32_t opcode, int32_t index, int32_t value,
                      void* ptr, float opt) {
  RegistryEntry entry;
  {
    // The entry is copied and this lock released before the host answers, so the registry lock is
    // not held while answerCall() takes the host's own mutex or runs an observer. Holding both
    // would make voices of different hosts wait for each other.
    std::lock_guard<std::mutex> lock(registryMutex());
    const auto found = registry().find(descriptor);
    if (found != registry().end()) entry = found->second;
  }
  // A descriptor no host knows (a call from the constructor, or from an
  // instance already closed) gets the answer an absent host would give.
  if (entry.host == nullptr) return 0;
  return entry.host->answerCall(entry.voice, opcode, index, value, ptr, opt);
}

std::string copyText(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Reads the leading number and ignores what follows, so "10 dB" gives 10. Text with no number at
// the start, the empty string included, returns false and leaves value untouched. strtod follows
// the C locale's decimal separator.
bool parseReal(const std::string& text, double& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const double parsed = std::strtod(begin, &end);
  if (end == begin) return false;
  value = parsed;
  return true;
}

// A double that does not fit a float saturates to infinity instead of
// converting out of range.
float toFloat(double value) {
  // NaN compares false with everything, so both range checks below would miss it; it is passed on
  // explicitly. As for range, 1e300 becomes infinity.
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// Copies the bits instead of converting the number, since an event carries its value in an
// int32_t. 1.0f becomes 0x3F800000, that is 1065353216, not 1. memcpy avoids the undefined
// behaviour of reading a float through an int pointer.
int32_t floatBits(float value) {
  int32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Accepts both slash styles and drive letters on every platform. Only the letter and colon are
// checked, so "C:kick.wav" also counts as absolute and gets no base folder put in front.
bool isAbsolutePath(const std::string& path) {
  if (path.empty()) return false;
  if (path[0] == '/' || path[0] == '\\') return true;
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// Turns the default text into the form the pin is later fed with: an event value for list, float
// and bool pins, a sample level for signal pins. Other types, text among them, keep the zeros;
// queueDefaults() sends a text default as a text. Unreadable text ends up as 0.
void computeDefaults(Se1PinInfo& pin) {
  switch (pin.datatype) {
    case DT_LIST: {
      int32_t item = 0;
      if (!parseListNumber(pin.defaultText, item)) {
        // Not a number: perhaps the item's name.
        if (!parseListText(pin.extraText).valueOf(pin.defaultText, item)) item = 0;
      }
      pin.defaultEventValue = item;
      break;
    }
    case DT_FLOAT: {
      double value = 0.0;
      pin.defaultEventValue = floatBits(parseReal(pin.defaultText, value) ? toFloat(value) : 0.0f);
      break;
    }
    case DT_BOOL: {
      int32_t number = 0;
      pin.defaultEventValue = parseListNumber(pin.defaultText, number) && number != 0 ? 1 : 0;
      break;
    }
    case DT_FSAMPLE: {
      double volts = 0.0;
      // Ten volts are full scale: a default of "5" becomes a sample level of 0.5.
      pin.defaultSample = parseReal(pin.defaultText, volts) ? toFloat(volts / 10.0) : 0.0f;
      break;
    }
    default:
      break;
  }
}

}  // namespace

std::string se1HostOpcodeName(int32_t opcode) {
  switch (opcode) {
    case HC_SEND_PIN_STATUS:
      return "HC_SEND_PIN_STATUS";
    case HC_FETCH_PIN_TEXT:
      return "HC_FETCH_PIN_TEXT";
    case HC_SAMPLE_TIME:
      return "HC_SAMPLE_TIME";
    case HC_PIN_BUFFER:
      return "HC_PIN_BUFFER";
    case HC_TIME_INFO:
      return "HC_TIME_INFO";
    case HC_SLEEP:
      return "HC_SLEEP";
    case HC_FIRST_CLONE:
      return "HC_FIRST_CLONE";
    case HC_PIN_COUNT:
      return "HC_PIN_COUNT";
    case HC_RESOLVE_FILE_NAME:
      return "HC_RESOLVE_FILE_NAME";
    default:
      return "HC_" + std::to_string(opcode);
  }
}

// Pointer and answer are printed as signed decimal numbers, so an address shows in decimal too.
// The cast to long long gives std::to_string one overload whatever type intptr_t is on the
// platform.
std::string formatSe1HostCall(const Se1HostCall& call) {
  return "clock " + std::to_string(call.clock) + " voice " + std::to_string(call.voice) + " " +
         se1HostOpcodeName(call.opcode) + " index " + std::to_string(call.index) + " value " +
         std::to_string(call.value) + " ptr " + std::to_string(static_cast<long long>(call.ptr)) +
         " -> " + std::to_string(static_cast<long long>(call.answer));
}

Se1Host::Se1Host(MainEntry mainEntry) : m_main(mainEntry) {
  m_timeInfo[TIME_INFO_TEMPO_INDEX] = 120.0;
  if (m_main == nullptr) m_error = "no main entry";
}

// A constructor does not report failure by itself: on an early return m_main stays null, and
// create() then returns false and keeps the error text set here.
Se1Host::Se1Host(const PluginLibrary& library) {
  m_timeInfo[TIME_INFO_TEMPO_INDEX] = 120.0;
  if (library.generation() != InterfaceGeneration::First) {
    m_error = (library.path().empty() ? std::string("plug-in") : library.path()) +
              " is not a first-generation plug-in";
    return;
  }
  m_main = library.entry<MainEntry>("main");
  if (m_main == nullptr) m_error = library.path() + " has no main export";
}

Se1Host::~Se1Host() { closeAll(); }

bool Se1Host::setBufferFrames(int32_t frames) {
  if (m_buffersMade || frames <= 0) return false;
  m_bufferFrames = frames;
  return true;
}

// An explicit setBufferFrames() count wins over the block size. With a block size of 256 and no
// explicit count the answer is 256; a block size of zero or less gives 0.
int32_t Se1Host::bufferFrames() const {
  if (m_bufferFrames > 0) return m_bufferFrames;
  return m_blockSize > 0 ? m_blockSize : 0;
}

bool Se1Host::setPinCount(int32_t count) {
  if (m_buffersMade || count < 0) return false;
  m_pinCount = count;
  return true;
}

// Only a negative m_pinCount means "not set", so an explicit 0 is answered as 0.
int32_t Se1Host::pinCount() const {
  return m_pinCount >= 0 ? m_pinCount : static_cast<int32_t>(m_pins.size());
}

// HC_TIME_INFO hands out the address of m_timeInfo, so a plug-in that kept the address finds the
// new tempo there without asking again.
void Se1Host::setTempo(double beatsPerMinute) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_timeInfo[TIME_INFO_TEMPO_INDEX] = beatsPerMinute;
  m_timeInfoAvailable = true;
}

void Se1Host::setCallObserver(std::function<void(const Se1HostCall&)> observer) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_observer = std::move(observer);
}

bool Se1Host::create(int32_t voices) {
  if (m_main == nullptr) {
    if (m_error.empty()) m_error = "no main entry";
    return false;
  }
  if (m_created) {
    m_error = "voices were already created";
    return false;
  }
  if (voices < 1) {
    m_error = "at least one voice is needed";
    return false;
  }
  m_error.clear();

  // Instances are collected here before the host's own state changes. If "main" fails part-way,
  // those already made are closed, m_voices stays empty and m_created false, so create() may be
  // called again.
  std::vector<Descriptor*> made;
  for (int32_t i = 0; i < voices; ++i) {
    Descriptor* descriptor = inPluginCall("main", -1, [&] { return m_main(&hostCallback); });
    if (descriptor == nullptr) {
      for (Descriptor* d : made) inPluginCall(dispatcherCallName(MD_CLOSE), -1, [&] { return d->dispatcher(d, MD_CLOSE, 0, 0, nullptr, 0.0f); });
      m_error = "main made no instance for voice " + std::to_string(i);
      return false;
    }
    made.push_back(descriptor);
  }
  m_created = true;
  // The vector gets its final size here and is not resized later, so references to a Voice stay
  // valid. Voices are registered before the property queries below, so host calls made during
  // those queries already get real answers; calls made inside "main" find no entry and get 0.
  m_voices.resize(made.size());
  for (size_t i = 0; i < made.size(); ++i) {
    m_voices[i].descriptor = made[i];
    registerVoice(made[i], this, static_cast<int32_t>(i));
  }

  Descriptor* first = made[0];
  ModuleProperties module;
  // Zeroed first, so a field the plug-in leaves alone reads as null or 0, which copyText() turns
  // into an empty string.
  std::memset(&module, 0, sizeof module);
  if (inPluginCall(dispatcherCallName(MD_MODULE_PROPERTIES), -1, [&] { return first->dispatcher(first, MD_MODULE_PROPERTIES, 0, 0, &module, 0.0f); }) == 1) {
    m_hasModuleProperties = true;
    m_name = copyText(module.name);
    m_uniqueId = copyText(module.unique_id);
    m_about = copyText(module.about);
    m_moduleFlags = module.flags;
  }

  for (int32_t index = 0; index < kMaxPins; ++index) {
    PinProperties properties;
    std::memset(&properties, 0, sizeof properties);
    // The table ends at the first index not answered with 1. Rows are therefore contiguous and a
    // pin's index is also its position in m_pins, which code such as m_pins[index] relies on.
    if (inPluginCall(dispatcherCallName(MD_PIN_PROPERTIES), -1, [&] { return first->dispatcher(first, MD_PIN_PROPERTIES, index, 0, &properties, 0.0f); }) != 1) break;
    Se1PinInfo pin;
    pin.index = index;
    pin.name = copyText(properties.name);
    pin.direction = properties.direction;
    pin.datatype = properties.datatype;
    pin.hasDefault = properties.default_value != nullptr;
    pin.defaultText = copyText(properties.default_value);
    pin.hasExtra = properties.extra_text != nullptr;
    pin.extraText = copyText(properties.extra_text);
    pin.flags = properties.flags;
    pin.valueAddress = properties.value_address;
    computeDefaults(pin);
    m_pins.push_back(pin);
  }

  // Each voice has variables of its own; only their addresses differ.
  for (size_t v = 0; v < m_voices.size(); ++v) {
    Voice& voice = m_voices[v];
    // Null marks a pin whose variable is unknown. It stays null when a later voice does not answer
    // 1 for that pin, and processOne() and HC_FETCH_PIN_TEXT then skip the write.
    voice.valueAddresses.assign(m_pins.size(), nullptr);
    voice.currentText.assign(m_pins.size(), 0);
    for (size_t p = 0; p < m_pins.size(); ++p) {
      if (v == 0) {
        voice.valueAddresses[p] = m_pins[p].valueAddress;
        continue;
      }
      PinProperties properties;
      std::memset(&properties, 0, sizeof properties);
      Descriptor* d = voice.descriptor;
      if (inPluginCall(dispatcherCallName(MD_PIN_PROPERTIES), -1, [&] { return d->dispatcher(d, MD_PIN_PROPERTIES, static_cast<int32_t>(p), 0, &properties, 0.0f); }) == 1)
        voice.valueAddresses[p] = properties.value_address;
    }
  }
  return true;
}

bool Se1Host::validVoice(int32_t voice) const {
  return voice >= 0 && voice < static_cast<int32_t>(m_voices.size());
}

// Tests against the pins described, not against pinCount(). Buffers and current texts can cover
// more pins than this, so their methods check the size of their own vector instead.
bool Se1Host::validPin(int32_t pin) const {
  return pin >= 0 && pin < static_cast<int32_t>(m_pins.size());
}

// Runs the action for one voice or for all. With kAllVoices, closed voices are skipped without
// counting as failures, and a failure does not stop the voices after it. A single voice is only
// range-checked, so an action that needs a live one must test that itself. A host without voices
// gives false.
template <typename Action>
bool Se1Host::forVoices(int32_t voice, Action action) {
  if (voice != kAllVoices) return validVoice(voice) && action(voice);
  bool all = !m_voices.empty();
  for (int32_t v = 0; v < voiceCount(); ++v) {
    if (m_voices[v].state == VoiceState::Closed) continue;
    if (!action(v)) all = false;
  }
  return all;
}

Descriptor* Se1Host::descriptor(int32_t voice) const {
  return validVoice(voice) ? m_voices[voice].descriptor : nullptr;
}

bool Se1Host::isAlive(int32_t voice) const {
  return validVoice(voice) && m_voices[voice].state != VoiceState::Closed;
}

bool Se1Host::isOpen(int32_t voice) const {
  return validVoice(voice) && m_voices[voice].state == VoiceState::Open;
}

void Se1Host::makeBuffers() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // The larger count wins, so each described pin has a buffer even when setPinCount() named fewer.
  // With 20 pins described, a pin count of 4 still makes 20 buffers and a count of 24 makes 24.
  const size_t count = std::max<size_t>(static_cast<size_t>(pinCount()), m_pins.size());
  const size_t frames = static_cast<size_t>(bufferFrames());
  for (Voice& voice : m_voices) {
    voice.buffers.assign(count, std::vector<float>(frames, 0.0f));
    // resize() keeps texts set with setPinText() before the first voice opened; only the added
    // pins start with none.
    voice.currentText.resize(count, 0);
    for (const Se1PinInfo& pin : m_pins) {
      // Signal inputs take their default here, as a constant level, because queueDefaults() sends
      // no event for signal pins. Outputs start at silence.
      if (pin.datatype == DT_FSAMPLE && pin.direction != DR_OUT)
        std::fill(voice.buffers[pin.index].begin(), voice.buffers[pin.index].end(),
                  pin.defaultSample);
    }
  }
  m_buffersMade = true;
}

// The first open makes the buffers of every voice, and does so before the plug-in is told
// anything, so HC_PIN_BUFFER can already be answered during MD_OPEN. Defaults follow once the
// voice is open. A default that could not be queued does not make the open fail.
bool Se1Host::openVoice(int32_t voice) {
  if (!validVoice(voice) || m_voices[voice].state != VoiceState::Alive) return false;
  if (!m_buffersMade) makeBuffers();
  Descriptor* d = m_voices[voice].descriptor;
  inPluginCall("MD_SET_SAMPLE_RATE", -1, [&] { return d->dispatcher(d, MD_SET_SAMPLE_RATE, 0, 0, nullptr, m_sampleRate); });
  inPluginCall(dispatcherCallName(MD_SET_BUFFER_SIZE), -1, [&] { return d->dispatcher(d, MD_SET_BUFFER_SIZE, 0, m_blockSize, nullptr, 0.0f); });
  inPluginCall(dispatcherCallName(MD_OPEN), -1, [&] { return d->dispatcher(d, MD_OPEN, 0, 0, nullptr, 0.0f); });
  m_voices[voice].state = VoiceState::Open;
  if (m_sendDefaults) queueDefaults(voice);
  return true;
}

bool Se1Host::openVoices(const std::vector<int32_t>& order) {
  bool all = true;
  for (int32_t voice : order) {
    if (!openVoice(voice)) all = false;
  }
  return all;
}

bool Se1Host::openAll() {
  bool all = !m_voices.empty();
  for (int32_t voice = 0; voice < voiceCount(); ++voice) {
    if (!openVoice(voice)) all = false;
  }
  return all;
}

bool Se1Host::queueDefaults(int32_t voice) {
  // All defaults carry the voice's present clock, so they fall on the first sample of its next
  // process call. A voice opened late, at clock 512, gets them stamped 512 and not 0.
  const uint32_t stamp = m_voices[voice].clock;
  bool all = true;
  // Parameters first: they set the module up (buffer length, release time)
  // before the inputs that depend on that arrive.
  for (int32_t direction : {DR_PARAMETER, DR_IN}) {
    for (const Se1PinInfo& pin : m_pins) {
      if (pin.direction != direction || pin.datatype == DT_FSAMPLE || pin.datatype == DT_MIDI)
        continue;
      bool queued;
      // A text pin without a default takes the other branch and sends value 0. No text has id 0,
      // so a fetch with that value leaves the pin's current text as it is.
      if (pin.datatype == DT_TEXT && pin.hasDefault)
        queued = queueText(voice, pin.index, pin.defaultText, stamp);
      else
        queued = queueStatus(voice, pin.index, ST_ONE_CHANGE, pin.defaultEventValue, stamp);
      if (!queued) all = false;
    }
  }
  return all;
}

bool Se1Host::closeVoice(int32_t voice) {
  if (!isAlive(voice)) return false;
  Descriptor* d = m_voices[voice].descriptor;
  // The descriptor stays registered during MD_CLOSE, so host calls made while the instance shuts
  // down are still answered. After that d serves only as a lookup key and must not be
  // dereferenced.
  const int32_t answer = inPluginCall(dispatcherCallName(MD_CLOSE), -1, [&] { return d->dispatcher(d, MD_CLOSE, 0, 0, nullptr, 0.0f); });
  unregisterVoice(d);
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_voices[voice].state = VoiceState::Closed;
  m_voices[voice].descriptor = nullptr;
  return answer == 1;
}

bool Se1Host::closeVoices(const std::vector<int32_t>& order) {
  bool all = true;
  for (int32_t voice : order) {
    if (!closeVoice(voice)) all = false;
  }
  return all;
}

bool Se1Host::closeAll() {
  bool all = true;
  for (int32_t voice = 0; voice < voiceCount(); ++voice) {
    // Voices already closed are passed over without failing, so the destructor may run this after
    // the caller has closed some or all of them.
    if (isAlive(voice) && !closeVoice(voice)) all = false;
  }
  return all;
}

int32_t Se1Host::findPin(const std::string& name) const {
  for (const Se1PinInfo& pin : m_pins) {
    if (pin.name == name) return pin.index;
  }
  return -1;
}

void* Se1Host::valueAddress(int32_t voice, int32_t pin) const {
  if (!validVoice(voice) || !validPin(pin)) return nullptr;
  const Voice& v = m_voices[voice];
  return static_cast<size_t>(pin) < v.valueAddresses.size() ? v.valueAddresses[pin] : nullptr;
}

int32_t Se1Host::dispatch(int32_t voice, int32_t opcode, int32_t index, int32_t value, void* ptr,
                          float opt) {
  if (!isAlive(voice) || opcode == MD_CLOSE) return 0;
  Descriptor* d = m_voices[voice].descriptor;
  return inPluginCall(dispatcherCallName(opcode), -1, [&] { return d->dispatcher(d, opcode, index, value, ptr, opt); });
}

bool Se1Host::eventsEmpty(int32_t voice) { return dispatch(voice, MD_EVENTS_EMPTY) == 1; }

void Se1Host::resume(int32_t voice) {
  forVoices(voice, [this](int32_t v) {
    if (!isAlive(v)) return false;
    dispatch(v, MD_RESUME);
    return true;
  });
}

bool Se1Host::queueEvent(int32_t voice, const HostEvent& event) {
  return forVoices(voice, [this, &event](int32_t v) {
    if (!isAlive(v)) return false;
    // Each voice gets a copy of its own, because the plug-in receives a writable pointer and a
    // change by one voice must not reach the next. The copy lives only until this lambda returns.
    // The plug-in's answer is not looked at: true means the event was handed over.
    HostEvent copy = event;
    dispatch(v, MD_ADD_EVENT, 0, 0, &copy);
    // An input changed: a voice that asked to sleep has something to do.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_voices[v].asleep = false;
    return true;
  });
}

bool Se1Host::queueStatus(int32_t voice, int32_t pin, int32_t status, int32_t value,
                          uint32_t stamp) {
  HostEvent event{stamp, EK_PIN_STATUS, status, value, pin};
  return queueEvent(voice, event);
}

bool Se1Host::queueList(int32_t voice, int32_t pin, int32_t item, uint32_t stamp,
                        int32_t status) {
  return queueStatus(voice, pin, status, item, stamp);
}

bool Se1Host::queueFloat(int32_t voice, int32_t pin, float value, uint32_t stamp,
                         int32_t status) {
  return queueStatus(voice, pin, status, floatBits(value), stamp);
}

bool Se1Host::queueBool(int32_t voice, int32_t pin, bool value, uint32_t stamp,
                        int32_t status) {
  return queueStatus(voice, pin, status, value ? 1 : 0, stamp);
}

// Returns the position plus one, so the first text has id 1 and 0 stays free for "none". The texts
// sit in a deque because push_back there does not move existing strings; in a vector, growth could
// invalidate the addresses the plug-in holds.
int32_t Se1Host::addText(Voice& voice, const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Texts are kept for the host's lifetime: the plug-in may hold the address
  // of any text it fetched until it fetches the next one.
  voice.texts.push_back(text);
  return static_cast<int32_t>(voice.texts.size());
}

bool Se1Host::queueText(int32_t voice, int32_t pin, const std::string& text, uint32_t stamp,
                        int32_t status) {
  return forVoices(voice, [&](int32_t v) {
    if (!isAlive(v)) return false;
    // Ids count per voice, so the text is stored once for each voice and the same text may have
    // different ids. This is why kAllVoices is expanded here and not left to queueStatus().
    const int32_t id = addText(m_voices[v], text);
    return queueStatus(v, pin, status, id, stamp);
  });
}

bool Se1Host::queueMidi(int32_t voice, int32_t message, int32_t value, uint32_t stamp) {
  // A MIDI event uses the same slots as a pin status: the message sits where the status would be,
  // and the pin is 0.
  HostEvent event{stamp, EK_MIDI, message, value, 0};
  return queueEvent(voice, event);
}

bool Se1Host::setPinText(int32_t voice, int32_t pin, const std::string& text) {
  return forVoices(voice, [&](int32_t v) {
    Voice& target = m_voices[v];
    // Checked before addText(), so a refused pin leaves no text behind in the voice's store.
    if (pin < 0 || static_cast<size_t>(pin) >= target.currentText.size()) return false;
    const int32_t id = addText(target, text);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    target.currentText[pin] = id;
    return true;
  });
}

bool Se1Host::clearPinText(int32_t voice, int32_t pin) {
  return forVoices(voice, [&](int32_t v) {
    Voice& target = m_voices[v];
    if (pin < 0 || static_cast<size_t>(pin) >= target.currentText.size()) return false;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    target.currentText[pin] = 0;
    return true;
  });
}

const char* Se1Host::pinText(int32_t voice, int32_t pin) const {
  if (!validVoice(voice)) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const Voice& v = m_voices[voice];
  if (pin < 0 || static_cast<size_t>(pin) >= v.currentText.size()) return nullptr;
  const int32_t id = v.currentText[pin];
  return id > 0 ? v.texts[id - 1].c_str() : nullptr;
}

float* Se1Host::pinBuffer(int32_t voice, int32_t pin) {
  if (!validVoice(voice)) return nullptr;
  Voice& v = m_voices[voice];
  if (pin < 0 || static_cast<size_t>(pin) >= v.buffers.size()) return nullptr;
  return v.buffers[pin].data();
}

const float* Se1Host::pinBuffer(int32_t voice, int32_t pin) const {
  // The cast is sound because the other overload only looks up the buffer and changes nothing.
  return const_cast<Se1Host*>(this)->pinBuffer(voice, pin);
}

bool Se1Host::fillPin(int32_t voice, int32_t pin, float value) {
  return forVoices(voice, [&](int32_t v) {
    float* buffer = pinBuffer(v, pin);
    if (buffer == nullptr) return false;
    std::fill(buffer, buffer + bufferFrames(), value);
    return true;
  });
}

bool Se1Host::writePin(int32_t voice, int32_t pin, const float* values, int32_t count,
                       int32_t offset) {
  float* buffer = pinBuffer(voice, pin);
  // The sum is taken in 64 bits: an offset of 2147483647 plus a count of 1 would overflow int32_t
  // before the comparison.
  if (buffer == nullptr || values == nullptr || count < 0 || offset < 0 ||
      static_cast<int64_t>(offset) + count > bufferFrames())
    return false;
  std::copy(values, values + count, buffer + offset);
  return true;
}

// Expects a valid voice and a range the caller has checked. It runs in a fixed order: pass over a
// sleeper, send a pending resume, set the signal pointers, call the plug-in, advance the clock.
bool Se1Host::processOne(int32_t voice, int32_t frames, int32_t bufferOffset) {
  Voice& v = m_voices[voice];
  if (v.state != VoiceState::Open) return false;
  bool asleep;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    asleep = v.asleep;
  }
  if (asleep && !m_callSleepingVoices) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Only a voice really passed over is marked, since only its clock moved on without it. The
    // mark outlasts waking, so the resume goes out before the next real call whether an event,
    // wake() or setCallSleepingVoices() ended the pause.
    v.needsResume = true;
    v.clock += static_cast<uint32_t>(frames);
    return true;
  }
  if (v.needsResume) {
    v.needsResume = false;
    dispatch(voice, MD_RESUME);
  }
  for (const Se1PinInfo& pin : m_pins) {
    if (pin.datatype != DT_FSAMPLE) continue;
    void* variable = v.valueAddresses[pin.index];
    // The variable gets the start of the buffer, not shifted by bufferOffset; the offset goes to
    // the plug-in as an argument of its own.
    if (variable != nullptr) *static_cast<float**>(variable) = v.buffers[pin.index].data();
  }
  Descriptor* d = v.descriptor;
  {
    PluginCallScope call("process", voice);
    d->process(d, bufferOffset, frames);
  }
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // The clock moves only after the call, so a host call made during processing sees the block's
  // first sample. For 256 frames at clock 1024, HC_SAMPLE_TIME answers 1024 throughout and 1280
  // afterwards. Unsigned arithmetic wraps at 2^32.
  v.clock += static_cast<uint32_t>(frames);
  return true;
}

bool Se1Host::process(int32_t frames, int32_t bufferOffset) {
  if (!m_buffersMade || frames < 0 || bufferOffset < 0 ||
      static_cast<int64_t>(bufferOffset) + frames > bufferFrames())
    return false;
  for (int32_t voice = 0; voice < voiceCount(); ++voice) {
    Voice& v = m_voices[voice];
    if (v.state == VoiceState::Open) {
      processOne(voice, frames, bufferOffset);
    } else if (v.state == VoiceState::Alive) {
      // Host time goes on for a voice not yet opened, so it opens at the
      // clock the others have reached.
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      v.clock += static_cast<uint32_t>(frames);
    }
  }
  return true;
}

// Unlike process(), this does not advance the clock of a voice that is not yet open; it returns
// false and leaves the voice unchanged.
bool Se1Host::processVoice(int32_t voice, int32_t frames, int32_t bufferOffset) {
  if (!m_buffersMade || !validVoice(voice) || frames < 0 || bufferOffset < 0 ||
      static_cast<int64_t>(bufferOffset) + frames > bufferFrames())
    return false;
  return processOne(voice, frames, bufferOffset);
}

uint32_t Se1Host::clock(int32_t voice) const {
  if (!validVoice(voice)) return 0;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_voices[voice].clock;
}

void Se1Host::setClock(int32_t voice, uint32_t clock) {
  forVoices(voice, [&](int32_t v) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_voices[v].clock = clock;
    return true;
  });
}

bool Se1Host::isAsleep(int32_t voice) const {
  if (!validVoice(voice)) return false;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_voices[voice].asleep;
}

int64_t Se1Host::sleepCount(int32_t voice) const {
  if (!validVoice(voice)) return 0;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_voices[voice].sleeps;
}

void Se1Host::wake(int32_t voice) {
  forVoices(voice, [&](int32_t v) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Clears the flag only. MD_RESUME is left to processOne(), which sends it if the voice missed
    // a block.
    m_voices[v].asleep = false;
    return true;
  });
}

int64_t Se1Host::callCount(int32_t opcode, int32_t voice) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  int64_t total = 0;
  for (int32_t v = 0; v < voiceCount(); ++v) {
    if (voice != kAllVoices && v != voice) continue;
    // Looked up with find() because operator[] would add a zero entry, which a const method cannot
    // do. An unknown voice matches nothing and gives 0; a closed voice still has its counts.
    const auto found = m_voices[v].counts.find(opcode);
    if (found != m_voices[v].counts.end()) total += found->second;
  }
  return total;
}

void Se1Host::clearLog() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_calls.clear();
  m_statusReports.clear();
  m_resolved.clear();
  // Only the per-opcode counts go. The sleep totals behind sleepCount() and the stored texts stay,
  // as the plug-in may still hold text addresses.
  for (Voice& voice : m_voices) voice.counts.clear();
}

// Runs with the host's mutex already held by answerCall(). With base folder "/data" and text
// "kick.wav" the path is "/data/kick.wav", 14 characters, so a capacity of 15 fits and 14 does
// not.
intptr_t Se1Host::resolveFileName(Voice& voice, int32_t pin, int32_t capacity, void* ptr) {
  if (ptr == nullptr || capacity <= 0) return 0;
  char* out = static_cast<char*>(ptr);
  // Written first, so every refusal below leaves the plug-in a terminated, empty string.
  out[0] = '\0';
  if (pin < 0 || static_cast<size_t>(pin) >= voice.currentText.size()) return 0;
  const int32_t id = voice.currentText[pin];
  if (id <= 0 || voice.texts[id - 1].empty()) return 0;
  std::string path = voice.texts[id - 1];
  if (!isAbsolutePath(path) && !m_baseFolder.empty()) {
    const char last = m_baseFolder.back();
    path = m_baseFolder + (last == '/' || last == '\\' ? "" : "/") + path;
  }
  // A cut-off path would name some other file; better to name none.
  const bool fits = path.size() + 1 <= static_cast<size_t>(capacity);
  // Recorded before the refusal, so a path that did not fit shows up in the log as well. The voice
  // number comes from pointer distance, so voice must be an element of m_voices and not a copy.
  m_resolved.push_back({static_cast<int32_t>(&voice - m_voices.data()), pin, voice.texts[id - 1], path, capacity, fits});
  if (!fits) return 0;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 1;
}

std::vector<Se1ResolvedName> Se1Host::resolvedNames() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_resolved;
}

intptr_t Se1Host::answerCall(int32_t voice, int32_t opcode, int32_t index, int32_t value,
                             void* ptr, float opt) {
  (void)opt;
  std::unique_lock<std::recursive_mutex> lock(m_mutex);
  if (!validVoice(voice)) return 0;
  Voice& v = m_voices[voice];
  intptr_t answer = 0;
  switch (opcode) {
    case HC_SEND_PIN_STATUS: {
      Se1StatusReport report;
      report.voice = voice;
      report.pin = index;
      report.status = value;
      // The clock travels in the pointer argument as a plain number; the pointer is not
      // dereferenced, and the low 32 bits are kept.
      report.clock = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr));
      report.hostClock = v.clock;
      m_statusReports.push_back(report);
      break;
    }
    case HC_FETCH_PIN_TEXT: {
      if (index < 0 || static_cast<size_t>(index) >= v.currentText.size()) break;
      // A positive value picks a stored text and makes it current; with three texts stored, 2
      // picks the second. Zero, a negative value or an id past the end changes nothing, and the
      // text current until now is answered.
      if (value > 0 && static_cast<size_t>(value) <= v.texts.size()) v.currentText[index] = value;
      const int32_t id = v.currentText[index];
      const char* text = id > 0 ? v.texts[id - 1].c_str() : nullptr;
      // Only a text pin's variable holds a text address; writing one into
      // any other pin's variable would corrupt it.
      if (validPin(index) && m_pins[index].datatype == DT_TEXT &&
          v.valueAddresses[index] != nullptr)
        *static_cast<const char**>(v.valueAddresses[index]) = text;
      answer = reinterpret_cast<intptr_t>(text);
      break;
    }
    case HC_SAMPLE_TIME:
      answer = static_cast<intptr_t>(v.clock);
      break;
    case HC_PIN_BUFFER:
      if (index >= 0 && static_cast<size_t>(index) < v.buffers.size())
        answer = reinterpret_cast<intptr_t>(v.buffers[index].data());
      break;
    case HC_TIME_INFO:
      if (m_timeInfoAvailable) answer = reinterpret_cast<intptr_t>(m_timeInfo);
      break;
    case HC_SLEEP:
      v.asleep = true;
      ++v.sleeps;
      break;
    case HC_FIRST_CLONE:
      if (ptr != nullptr) {
        // isAlive() also rejects kNoVoice and any other number out of range, so those and a closed
        // voice all give the plug-in a null descriptor.
        Descriptor* first = isAlive(m_firstClone) ? m_voices[m_firstClone].descriptor : nullptr;
        *static_cast<Descriptor**>(ptr) = first;
        answer = reinterpret_cast<intptr_t>(first);
      }
      break;
    case HC_PIN_COUNT:
      answer = pinCount();
      break;
    case HC_RESOLVE_FILE_NAME:
      answer = resolveFileName(v, index, value, ptr);
      break;
    default:
      break;
  }
  // Counting and logging come after the switch so that the record holds the answer. Unknown
  // opcodes are counted too, with an answer of 0.
  ++v.counts[opcode];
  Se1HostCall call;
  call.voice = voice;
  call.opcode = opcode;
  call.index = index;
  call.value = value;
  call.ptr = reinterpret_cast<intptr_t>(ptr);
  call.clock = v.clock;
  call.answer = answer;
  if (m_logCalls) m_calls.push_back(call);
  // The observer is copied and the lock dropped before it runs, so a slow one does not hold up
  // host calls from other threads, and replacing it meanwhile does not destroy the function being
  // run.
  std::function<void(const Se1HostCall&)> observer = m_observer;
  lock.unlock();
  if (observer) observer(call);
  return answer;
}

}  // namespace tamsorel
