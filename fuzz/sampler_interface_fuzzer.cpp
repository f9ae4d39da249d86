// The sampler through its binary interface: a host whose every decision
// comes from the input. It makes up to four clones of one placed sampler and
// opens, drives and destroys them in any order; it sends dispatcher opcodes
// with any arguments, status events for every pin with any value (NaN,
// infinities, denormals, huge and negative numbers, list items past their
// lists, texts it never handed out), MIDI and unknown events, process calls
// of any length at any buffer offset with signals of every kind, and File
// Name, Save and Reload requests on files in a scratch folder, some of them
// missing, unreadable or rewritten while a save is still writing them.
//
// The host keeps to the interface contract, because what the contract calls
// a programming error of the host is not the plug-in's fault: calls into one
// instance come one at a time from one thread; every instance is opened at
// most once and processed only when open; a process call's offset and length
// fit the pin buffers, whose addresses stand in the signal pins' variables;
// records handed over are real and, for pin queries, cleared; pin statuses
// are the host's own codes; texts the plug-in fetched stay valid; nothing
// touches a descriptor after MD_CLOSE; the sample rate is one a host could
// run at (the sampler sizes a 180-second buffer from it). Within that, a
// finding is any sanitizer report, a host call from the wrong thread or
// outside a call into that instance, a host opcode the interface does not
// have, a status for a pin that is no output or with a clock outside the
// block, a Sync value other than 0 or 1, a floating-point environment not
// restored, a background thread that does not end, and any output that is
// not finite while every input has been finite and of sane size.

#include <fuzzer/FuzzedDataProvider.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "FuzzScratchFile.h"
#include "engine/SamplerModule.h"
#include "interface/SE1Records.h"

namespace {

constexpr int32_t kVoices = 4;
constexpr int32_t kPins = SamplerModule::kPinCount;
constexpr int32_t kBufferFrames = 8192;
// Enough frames for takes, loops, releases and sleep, few enough for
// hundreds of inputs a second.
constexpr int64_t kFramesPerInput = 120000;
constexpr int32_t kMaxOperations = 400;
constexpr int32_t kFileNamePin = 12;
constexpr int32_t kFirstOutput = 20;
constexpr int32_t kLastOutput = 24;
constexpr int32_t kSyncPin = 22;
constexpr int32_t kCrossfadePin = 10;
constexpr unsigned kMxcsrStatusFlags = 0x3Fu;

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "sampler_interface_fuzzer: %s\n", what);
    std::abort();
  }
}

// The plug-in's "main" does exactly this; its own source cannot be linked
// here because it exports a symbol named main, which libFuzzer has.
SE1Descriptor* makeInstance(SE1HostCallback callback) {
  SamplerModule* module = new (std::nothrow) SamplerModule(callback);
  return module != nullptr ? module->Descriptor() : nullptr;
}

enum class VoiceState { None, Made, Open };

struct Voice {
  VoiceState state = VoiceState::None;
  SE1Descriptor* descriptor = nullptr;
  void* variables[kPins] = {};
  int32_t datatypes[kPins] = {};
  std::deque<std::string> texts;  // every text handed out, by id - 1
  int32_t currentText = 0;        // text id of the File Name pin, 0 none
  bool asleep = false;
  bool needsResume = false;
  float buffers[kPins][kBufferFrames];
};

struct Host {
  Voice voices[kVoices];
  int32_t firstClone = 0;  // -1: the host names none
  int32_t pinCount = kPins;
  float sampleRate = 44100.0f;
  int32_t blockSize = 256;
  bool timeInfo = true;
  double timeRecord[8] = {};
  bool callSleeping = true;
  uint32_t clock = 0;
  unsigned mxcsr = 0x1F80u;
  std::string folder;
  bool clean = true;  // every input so far finite and of sane size
  int64_t framesLeft = kFramesPerInput;
  // The call in progress: which voice, and the block when it is a process call.
  int32_t calling = -1;
  bool inBlock = false;
  uint32_t blockStart = 0, blockEnd = 0;
  std::thread::id thread;
};

Host* g_host = nullptr;

int32_t voiceOf(const SE1Descriptor* descriptor) {
  for (int32_t v = 0; v < kVoices; ++v) {
    if (g_host->voices[v].state != VoiceState::None && g_host->voices[v].descriptor == descriptor) return v;
  }
  return -1;
}

bool isAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// [any thread the plug-in calls from; only the host's own is allowed]
intptr_t hostCallback(SE1Descriptor* descriptor, int32_t opcode, int32_t index, int32_t value, void* ptr,
                      float opt) {
  Host& h = *g_host;
  require(std::this_thread::get_id() == h.thread, "a host call from a thread of the plug-in's own");
  require(opt == 0.0f, "a host call with a non-zero float");
  const int32_t v = voiceOf(descriptor);
  require(v >= 0, "a host call naming a descriptor the host does not hold");
  require(v == h.calling, "a host call from an instance the host is not calling");
  Voice& voice = h.voices[v];
  switch (opcode) {
    case HC_SEND_PIN_STATUS: {
      require(index >= kFirstOutput && index <= kLastOutput, "a status for a pin that is no output");
      require(value >= ST_STATIC && value <= ST_STREAMING, "a status that is none of the status codes");
      require(h.inBlock, "a status sent outside a process call");
      const uint32_t clock = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr));
      require(clock - h.blockStart <= h.blockEnd - h.blockStart, "a status clock outside the block");
      return 0;
    }
    case HC_FETCH_PIN_TEXT: {
      require(index == kFileNamePin, "a text fetched for a pin that is no text pin");
      if (value > 0 && static_cast<size_t>(value) <= voice.texts.size()) voice.currentText = value;
      const char* text = voice.currentText > 0 ? voice.texts[voice.currentText - 1].c_str() : nullptr;
      if (voice.variables[index] != nullptr) *static_cast<const char**>(voice.variables[index]) = text;
      return reinterpret_cast<intptr_t>(text);
    }
    case HC_SAMPLE_TIME:
      return static_cast<intptr_t>(h.clock);
    case HC_PIN_BUFFER:
      return index >= 0 && index < kPins ? reinterpret_cast<intptr_t>(voice.buffers[index]) : 0;
    case HC_TIME_INFO:
      require(value == 1536, "time information asked with another value");
      return h.timeInfo ? reinterpret_cast<intptr_t>(h.timeRecord) : 0;
    case HC_SLEEP:
      voice.asleep = true;
      return 0;
    case HC_FIRST_CLONE: {
      require(ptr != nullptr, "HC_FIRST_CLONE without a variable");
      SE1Descriptor* first = nullptr;
      if (h.firstClone >= 0 && h.voices[h.firstClone].state != VoiceState::None)
        first = h.voices[h.firstClone].descriptor;
      *static_cast<SE1Descriptor**>(ptr) = first;
      return reinterpret_cast<intptr_t>(first);
    }
    case HC_PIN_COUNT:
      return h.pinCount;
    case HC_RESOLVE_FILE_NAME: {
      require(index == kFileNamePin && value == SamplerModule::kFileNameCapacity && ptr != nullptr,
              "HC_RESOLVE_FILE_NAME arguments");
      char* out = static_cast<char*>(ptr);
      out[0] = '\0';
      if (voice.currentText <= 0) return 0;
      std::string path = voice.texts[voice.currentText - 1];
      if (path.empty()) return 0;
      if (!isAbsolute(path)) path = h.folder + "/" + path;
      // A cut-off path would name another file: the host names none.
      if (path.size() + 1 > static_cast<size_t>(value)) return 0;
      std::memcpy(out, path.c_str(), path.size() + 1);
      return 1;
    }
    default:
      std::fprintf(stderr, "host opcode %d\n", opcode);
      require(false, "a host opcode the interface does not have");
      return 0;
  }
}

void checkEnvironment() {
  require((_mm_getcsr() & ~kMxcsrStatusFlags) == (g_host->mxcsr & ~kMxcsrStatusFlags),
          "the plug-in left the floating-point environment changed");
}

int32_t dispatch(int32_t v, int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                 float opt = 0.0f) {
  Host& h = *g_host;
  SE1Descriptor* d = h.voices[v].descriptor;
  h.calling = v;
  const int32_t answer = d->dispatcher(d, opcode, index, value, ptr, opt);
  h.calling = -1;
  checkEnvironment();
  return answer;
}

// ---- Values ---------------------------------------------------------------

float bitsToFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

int32_t floatBits(float f) {
  int32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// Values that matter to the sampler's pins, and the ones that break naive code.
const float kPalette[] = {0.0f,    1.0f,    -1.0f,   0.5f,    -0.5f,  0.25f,   0.1f,    0.2f,   0.9f,
                          1.2f,    -1.2f,   0.001f,  0.003f,  0.05f,  0.0001f, 2e-8f,   -0.0f,  0.75f,
                          0.01f,   0.3f,    0.45f,   0.55f,   -0.25f, 100.0f,  1e-40f,  -1e-40f, FLT_MIN,
                          NAN,     INFINITY, -INFINITY, 1e30f, -1e30f, FLT_MAX, 1e6f};
constexpr size_t kSanePaletteEntries = 24;  // the entries before 1e-40

float anyValue(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange(0, 7) != 0) {
    const bool sane = in.ConsumeIntegralInRange(0, 3) != 0;
    const size_t limit = sane ? kSanePaletteEntries - 1 : sizeof kPalette / sizeof kPalette[0] - 1;
    return kPalette[in.ConsumeIntegralInRange<size_t>(0, limit)];
  }
  return bitsToFloat(in.ConsumeIntegral<uint32_t>());
}

// Finite and of a size a patch produces; what overdubs make of such values
// stays finite. (Any crossfade counts: the seam's blend weight stays within
// 0..1, however short the fade.)
bool isSane(float value, int32_t) {
  if (value == 0.0f) return true;
  return std::isfinite(value) && std::fabs(value) <= 1000.0f;
}

// ---- Voices ---------------------------------------------------------------

void readPinTable(int32_t v) {
  Voice& voice = g_host->voices[v];
  for (int32_t p = 0; p < kPins; ++p) {
    SE1PinProperties properties;
    std::memset(&properties, 0, sizeof properties);
    require(dispatch(v, MD_PIN_PROPERTIES, p, 0, &properties) == 1, "a pin of the table is missing");
    voice.variables[p] = properties.value_address;
    voice.datatypes[p] = properties.datatype;
  }
  SE1PinProperties past;
  std::memset(&past, 0x5A, sizeof past);
  const SE1PinProperties untouched = past;
  require(dispatch(v, MD_PIN_PROPERTIES, kPins, 0, &past) == 0 &&
              std::memcmp(&past, &untouched, sizeof past) == 0,
          "a pin past the table");
}

void makeVoice(int32_t v) {
  Host& h = *g_host;
  Voice& voice = h.voices[v];
  if (voice.state != VoiceState::None) return;
  SE1Descriptor* d = makeInstance(&hostCallback);
  require(d != nullptr, "main made no instance");
  voice.descriptor = d;
  voice.state = VoiceState::Made;
  voice.texts.clear();
  voice.currentText = 0;
  voice.asleep = false;
  voice.needsResume = false;
  for (auto& buffer : voice.buffers) std::fill(buffer, buffer + kBufferFrames, 0.0f);
  readPinTable(v);
}

void openVoice(int32_t v, FuzzedDataProvider& in) {
  Host& h = *g_host;
  if (h.voices[v].state != VoiceState::Made) return;
  dispatch(v, MD_SET_SAMPLE_RATE, 0, 0, nullptr, h.sampleRate);
  dispatch(v, MD_SET_BUFFER_SIZE, 0, in.ConsumeBool() ? h.blockSize : in.ConsumeIntegral<int32_t>());
  dispatch(v, MD_OPEN);
  h.voices[v].state = VoiceState::Open;
}

void closeVoice(int32_t v) {
  Host& h = *g_host;
  if (h.voices[v].state == VoiceState::None) return;
  require(dispatch(v, MD_CLOSE) == 1, "MD_CLOSE answers 1");
  h.voices[v].state = VoiceState::None;
  h.voices[v].descriptor = nullptr;
}

void queue(int32_t v, SE1HostEvent event) {
  dispatch(v, MD_ADD_EVENT, 0, 0, &event);
  g_host->voices[v].asleep = false;  // an input changed: the voice has work
}

int32_t addText(Voice& voice, const std::string& text) {
  voice.texts.push_back(text);
  return static_cast<int32_t>(voice.texts.size());
}

std::string fileName(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
    case 1:
      return "a.wav";
    case 2:
      return "b.wav";
    case 3:
      return fuzzScratchPath();  // bytes from the input, written below
    case 4:
      return "missing/c.wav";
    case 5:
      return "";
    case 6:
      return std::string(400, 'n') + ".wav";  // longer than the plug-in's path buffer
    default: {
      // Any name, kept inside the scratch folder: the plug-in saves to it.
      std::string name = in.ConsumeRandomLengthString(40);
      for (char& c : name) {
        if (c == '/' || c == '\\') c = '_';
      }
      return name;
    }
  }
}

void statusEvent(int32_t v, FuzzedDataProvider& in) {
  Host& h = *g_host;
  Voice& voice = h.voices[v];
  SE1HostEvent event{};
  const int32_t delta = in.ConsumeIntegralInRange<int32_t>(-3000, 10000);
  event.time_stamp = h.clock + static_cast<uint32_t>(delta);
  event.kind = EK_PIN_STATUS;
  event.data1 = in.ConsumeIntegralInRange<int32_t>(ST_STATIC, ST_STREAMING);
  const int32_t pin = in.ConsumeIntegralInRange(0, 15) != 0 ? in.ConsumeIntegralInRange(0, kPins - 1)
                                                            : in.ConsumeIntegral<int32_t>();
  event.extra = pin;
  const int32_t type = pin >= 0 && pin < kPins ? voice.datatypes[pin] : -1;
  if (type == DT_TEXT) {
    if (in.ConsumeIntegralInRange(0, 9) == 0) {
      event.data2 = in.ConsumeIntegral<int32_t>();  // a text the host never handed out
    } else {
      event.data2 = addText(voice, fileName(in));
    }
  } else if (type == DT_FLOAT || in.ConsumeIntegralInRange(0, 3) == 0) {
    const float value = anyValue(in);
    if (type == DT_FLOAT && !std::isfinite(value)) h.clean = false;
    event.data2 = floatBits(value);
  } else if (type == DT_LIST && in.ConsumeBool()) {
    event.data2 = in.ConsumeIntegralInRange<int32_t>(-1, 20);  // the list, and just past it
  } else {
    event.data2 = in.ConsumeIntegral<int32_t>();
  }
  queue(v, event);
}

void otherEvent(int32_t v, FuzzedDataProvider& in) {
  SE1HostEvent event{};
  event.time_stamp = g_host->clock + in.ConsumeIntegralInRange<uint32_t>(0, 10000);
  event.kind = in.ConsumeBool() ? EK_MIDI : in.ConsumeIntegral<int32_t>();
  event.data1 = in.ConsumeIntegral<int32_t>();
  event.data2 = in.ConsumeIntegral<int32_t>();
  event.extra = in.ConsumeIntegral<int32_t>();
  queue(v, event);
}

void otherOpcode(int32_t v, FuzzedDataProvider& in) {
  int32_t record[32];
  std::memset(record, 0x3C, sizeof record);
  int32_t untouched[32];
  std::memcpy(untouched, record, sizeof record);
  switch (in.ConsumeIntegralInRange(0, 6)) {
    case 0: {
      const int32_t opcode = in.ConsumeBool() ? MD_OPCODE_4 : MD_OPCODE_5;
      require(dispatch(v, opcode, in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<int32_t>(), record) == 0 &&
                  std::memcmp(record, untouched, sizeof record) == 0,
              "opcodes 4 and 5 answer 0 and leave the record alone");
      break;
    }
    case 1: {
      SE1PinProperties properties;
      std::memset(&properties, 0, sizeof properties);
      const int32_t index = in.ConsumeIntegral<int32_t>();
      const int32_t answer = dispatch(v, MD_PIN_PROPERTIES, index, 0, &properties);
      require(answer == (index >= 0 && index < kPins ? 1 : 0), "MD_PIN_PROPERTIES answers for the 28 pins");
      break;
    }
    case 2: {
      SE1ModuleProperties properties;
      std::memset(&properties, 0, sizeof properties);
      require(dispatch(v, MD_MODULE_PROPERTIES, 0, 0, &properties) == 1 && properties.name != nullptr,
              "MD_MODULE_PROPERTIES");
      break;
    }
    case 3:
      require(dispatch(v, MD_VERSION, in.ConsumeIntegral<int32_t>()) == SE1_INTERFACE_VERSION, "MD_VERSION");
      break;
    case 4:
      dispatch(v, MD_EVENTS_EMPTY);
      break;
    case 5: {
      int32_t opcode = in.ConsumeIntegral<int32_t>();
      if (opcode >= 0 && opcode <= MD_VERSION) opcode += 12;
      require(dispatch(v, opcode, in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<int32_t>(), record) == 0 &&
                  std::memcmp(record, untouched, sizeof record) == 0,
              "an opcode the interface does not have answers 0 and changes nothing");
      break;
    }
    default:
      // Settings again after open: the sampler reads them when it opens and
      // on a Release ms change.
      if (in.ConsumeBool()) {
        dispatch(v, MD_SET_SAMPLE_RATE, 0, 0, nullptr, g_host->sampleRate);
      } else {
        dispatch(v, MD_SET_BUFFER_SIZE, 0, in.ConsumeIntegral<int32_t>());
      }
      break;
  }
}

// ---- Signals and processing -------------------------------------------------

void fillSignal(Voice& voice, int32_t pin, int32_t offset, int32_t frames, FuzzedDataProvider& in) {
  float* b = voice.buffers[pin] + offset;
  const float a = anyValue(in);
  const float c = anyValue(in);
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      std::fill(b, b + frames, a);
      break;
    case 1: {  // a step inside the block, as a gate or record edge
      const int32_t at = in.ConsumeIntegralInRange(0, frames);
      std::fill(b, b + at, a);
      std::fill(b + at, b + frames, c);
      break;
    }
    case 2: {  // a pulse train
      const int32_t period = in.ConsumeIntegralInRange(1, 600);
      const int32_t high = in.ConsumeIntegralInRange(0, period);
      for (int32_t i = 0; i < frames; ++i) b[i] = (i % period) < high ? a : c;
      break;
    }
    case 3: {  // a tone around c, crossing zero where c is small
      const double step = 6.283185307179586 / in.ConsumeIntegralInRange(2, 2000);
      for (int32_t i = 0; i < frames; ++i) b[i] = static_cast<float>(c + a * std::sin(step * i));
      break;
    }
    default: {  // any values, one palette pick per frame while the input lasts
      for (int32_t i = 0; i < frames && in.remaining_bytes() > 0; ++i) b[i] = anyValue(in);
      break;
    }
  }
  for (int32_t i = 0; i < frames; ++i) {
    if (!isSane(b[i], pin)) {
      g_host->clean = false;
      break;
    }
  }
}

void processVoice(int32_t v, int32_t offset, int32_t frames) {
  Host& h = *g_host;
  Voice& voice = h.voices[v];
  if (voice.asleep && !h.callSleeping) {
    voice.needsResume = true;
    return;
  }
  if (voice.needsResume) {
    voice.needsResume = false;
    dispatch(v, MD_RESUME);
  }
  for (int32_t p = 0; p < kPins && p < h.pinCount; ++p) {
    if (voice.datatypes[p] == DT_FSAMPLE && voice.variables[p] != nullptr)
      *static_cast<float**>(voice.variables[p]) = voice.buffers[p];
  }
  SE1Descriptor* d = voice.descriptor;
  h.calling = v;
  h.inBlock = true;
  h.blockStart = h.clock;
  h.blockEnd = h.clock + static_cast<uint32_t>(frames);
  d->process(d, offset, frames);
  h.inBlock = false;
  h.calling = -1;
  checkEnvironment();

  for (int32_t i = offset; i < offset + frames; ++i) {
    const float sync = voice.buffers[kSyncPin][i];
    require(sync == 0.0f || sync == 1.0f, "a Sync value other than 0 or 1");
  }
  if (h.clean) {
    for (int32_t p = kFirstOutput; p <= kLastOutput; ++p) {
      for (int32_t i = offset; i < offset + frames; ++i)
        require(std::isfinite(voice.buffers[p][i]), "an output that is not finite from finite inputs");
    }
  }
}

void processOpenVoices(int32_t offset, int32_t frames, int32_t first) {
  Host& h = *g_host;
  for (int32_t k = 0; k < kVoices; ++k) {
    const int32_t v = (first + k) % kVoices;
    if (h.voices[v].state == VoiceState::Open) processVoice(v, offset, frames);
  }
  h.clock += static_cast<uint32_t>(frames);
}

void processBlock(FuzzedDataProvider& in) {
  Host& h = *g_host;
  int32_t frames;
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      frames = h.blockSize > 0 && h.blockSize <= kBufferFrames ? h.blockSize : 256;
      break;
    case 1:
      frames = in.ConsumeIntegralInRange(0, 17);
      break;
    default:
      frames = in.ConsumeIntegralInRange(0, 4096);
      break;
  }
  if (frames > h.framesLeft) frames = static_cast<int32_t>(h.framesLeft);
  h.framesLeft -= frames;
  const int32_t offset = in.ConsumeIntegralInRange(0, kBufferFrames - frames);

  // New signal content on some inputs of some voices; the rest keep what
  // the buffer holds.
  const uint32_t inputs = in.ConsumeIntegral<uint16_t>();
  for (int32_t v = 0; v < kVoices; ++v) {
    if (h.voices[v].state != VoiceState::Open) continue;
    for (int32_t p = 0; p <= kCrossfadePin; ++p) {
      if (p == 5) continue;  // Loop is a list pin
      if ((inputs >> (p + v) % 16) & 1u) {
        fillSignal(h.voices[v], p, offset, frames, in);
        if (!h.callSleeping) h.voices[v].asleep = false;
      }
    }
  }
  processOpenVoices(offset, frames, in.ConsumeIntegralInRange(0, kVoices - 1));
}

// ---- Background work --------------------------------------------------------

int32_t threadCount() {
  int32_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

// The plug-in's reload and save threads are detached; an offline host waits
// for them between blocks so their work is visible.
void waitForBackgroundWork(int32_t baseline) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (threadCount() > baseline) {
    require(std::chrono::steady_clock::now() < deadline, "a background thread of the plug-in did not end");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// ---- Files -------------------------------------------------------------------

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFFu);
  put16(out, v >> 16);
}

void putId(std::vector<uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }

// A 16-bit PCM file the reader accepts, with any channel count it takes, a
// length around the playable minimum and a sampler chunk whose points may lie
// anywhere, inside the recording or far outside it.
std::vector<uint8_t> wellFormedWav(FuzzedDataProvider& in) {
  const uint32_t channels = in.ConsumeBool() ? 2u : 1u;
  const uint32_t frames = in.ConsumeIntegralInRange<uint32_t>(0, 6000);
  const uint32_t rate = in.ConsumeIntegralInRange<uint32_t>(1, 192000);
  const bool sampler = in.ConsumeBool();
  std::vector<uint8_t> body;
  putId(body, "fmt ");
  put32(body, 16);
  put16(body, 1);
  put16(body, channels);
  put32(body, rate);
  put32(body, rate * 2 * channels);
  put16(body, 2 * channels);
  put16(body, 16);
  if (sampler) {
    const uint32_t loops = in.ConsumeIntegralInRange<uint32_t>(0, 2);
    auto point = [&]() {
      return in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, frames + 40) : in.ConsumeIntegral<uint32_t>();
    };
    putId(body, "smpl");
    put32(body, 64);
    for (uint32_t word : {0u, 0u, 22675u, 60u, 0u, 0u, 0u, loops, 4u}) put32(body, word);
    put32(body, 0);                      // cue point id
    put32(body, in.ConsumeIntegral<uint8_t>() % 4u);  // loop type
    put32(body, point());                // loop start
    put32(body, point());                // loop end
    put32(body, 0);
    put32(body, 0);
    put32(body, point());                // start point
  }
  putId(body, "data");
  put32(body, frames * 2 * channels);
  // A triangle wave, so the zero-crossing search finds crossings.
  const int32_t period = 4 * in.ConsumeIntegralInRange(1, 200);
  for (uint32_t k = 0; k < frames * channels; ++k) {
    const int32_t p = static_cast<int32_t>(k / channels) % period;
    const int32_t q = period / 4;
    const int32_t level = p < q ? p : p < 3 * q ? 2 * q - p : p - 4 * q;
    put16(body, static_cast<uint32_t>(static_cast<int16_t>(level * 30000 / q)));
  }
  std::vector<uint8_t> file;
  putId(file, "RIFF");
  put32(file, static_cast<uint32_t>(body.size() + 4));
  putId(file, "WAVE");
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// ---- Scenarios ---------------------------------------------------------------
//
// Takes, playback and small buffers in one step each, so that the deep
// states (a full buffer played fast past its end, a loop seam crossfaded,
// an overdub through a moving loop) lie within a few mutations.

void setPin(Voice& voice, int32_t pin, int32_t offset, int32_t frames, float value) {
  std::fill(voice.buffers[pin] + offset, voice.buffers[pin] + offset + frames, value);
  if (!isSane(value, pin)) g_host->clean = false;
}

void queueList(int32_t v, int32_t pin, int32_t item) {
  SE1HostEvent event{g_host->clock, EK_PIN_STATUS, ST_ONE_CHANGE, item, pin};
  queue(v, event);
}

int32_t scenarioFrames(FuzzedDataProvider& in) {
  static const int32_t lengths[] = {600, 2100, 4500, 9000, 20000};
  int64_t total = lengths[in.ConsumeIntegralInRange<size_t>(0, 4)];
  if (total > g_host->framesLeft) total = g_host->framesLeft;
  return static_cast<int32_t>(total);
}

// Runs total frames in blocks of one size; before each block, fill sets
// the inputs of the scenario's voice for [offset, offset + frames).
template <typename Fill>
void runScenario(int32_t total, FuzzedDataProvider& in, Fill fill) {
  Host& h = *g_host;
  const int32_t block = in.ConsumeBool() ? 256 : in.ConsumeIntegralInRange(1, 4096);
  for (int32_t done = 0; done < total;) {
    int32_t frames = std::min(block, total - done);
    if (frames > h.framesLeft) frames = static_cast<int32_t>(h.framesLeft);
    if (frames <= 0) return;
    h.framesLeft -= frames;
    fill(0, frames, done == 0);
    processOpenVoices(0, frames, 0);
    done += frames;
  }
}

void take(int32_t v, FuzzedDataProvider& in) {
  Voice& voice = g_host->voices[v];
  queueList(v, 17, in.ConsumeIntegralInRange(0, 1));  // AutoRec
  queueList(v, 16, in.ConsumeIntegralInRange(0, 1));  // Rec Mode
  const float amplitude = anyValue(in);
  // Triangle waves, crossing zero every half period, for the zero-crossing
  // search to find; right a quarter period behind left.
  const int32_t period = 4 * in.ConsumeIntegralInRange(1, 150);
  int32_t phase = 0;
  auto triangle = [period](int32_t at) {
    const int32_t p = at % period;
    const int32_t q = period / 4;
    return static_cast<float>(p < q ? p : p < 3 * q ? 2 * q - p : p - 4 * q) / static_cast<float>(q);
  };
  runScenario(scenarioFrames(in), in, [&](int32_t offset, int32_t frames, bool) {
    setPin(voice, 4, offset, frames, 1.0f);
    for (int32_t i = 0; i < frames; ++i, ++phase) {
      voice.buffers[0][offset + i] = amplitude * triangle(phase);
      voice.buffers[1][offset + i] = amplitude * triangle(phase + period / 4);
    }
    if (!isSane(amplitude, 0)) g_host->clean = false;
  });
  runScenario(std::min<int32_t>(256, static_cast<int32_t>(g_host->framesLeft)), in,
              [&](int32_t offset, int32_t frames, bool) { setPin(voice, 4, offset, frames, 0.0f); });
}

void play(int32_t v, FuzzedDataProvider& in) {
  Voice& voice = g_host->voices[v];
  queueList(v, 5, in.ConsumeIntegralInRange(0, 2));   // Loop
  queueList(v, 27, in.ConsumeIntegralInRange(0, 1));  // Crossfade Mode
  queueList(v, 11, in.ConsumeIntegralInRange(0, 1));  // Find Zero X
  // The fastest rates first: they overshoot the end point furthest.
  static const float pitches[] = {1.0f, 0.9f, -1.0f, -0.9f, 0.5f, 0.63f, 0.0f, -0.5f, 0.97f};
  const float pitch = in.ConsumeBool() ? pitches[in.ConsumeIntegralInRange<size_t>(0, 8)] : anyValue(in);
  const float start = in.ConsumeBool() ? 0.0f : anyValue(in);
  const float loop = in.ConsumeBool() ? 0.2f : anyValue(in);
  const float end = in.ConsumeBool() ? 1.0f : anyValue(in);
  const float crossfade = anyValue(in);
  const bool gateEdge = in.ConsumeBool();
  runScenario(scenarioFrames(in), in, [&](int32_t offset, int32_t frames, bool first) {
    setPin(voice, 3, offset, frames, 1.0f);
    if (first && gateEdge) voice.buffers[3][offset] = 0.0f;  // the gate rises inside the block
    setPin(voice, 2, offset, frames, pitch);
    setPin(voice, 6, offset, frames, start);
    setPin(voice, 7, offset, frames, loop);
    setPin(voice, 8, offset, frames, end);
    setPin(voice, 10, offset, frames, crossfade);
    setPin(voice, 4, offset, frames, 0.0f);
  });
  runScenario(std::min<int32_t>(512, static_cast<int32_t>(g_host->framesLeft)), in,
              [&](int32_t offset, int32_t frames, bool) { setPin(voice, 3, offset, frames, 0.0f); });
}

// A File Name change, a save to that file, the host waiting for the save
// (or not), and the same name again: a load of what was saved, then perhaps
// a reload. Or a load of the input's own file.
void saveAndLoad(int32_t v, int32_t baseline, FuzzedDataProvider& in) {
  Voice& voice = g_host->voices[v];
  const int32_t which = in.ConsumeIntegralInRange(0, 2);
  const std::string name = which == 0 ? "a.wav" : which == 1 ? "b.wav" : fuzzScratchPath();
  queue(v, SE1HostEvent{g_host->clock, EK_PIN_STATUS, ST_ONE_CHANGE, addText(voice, name), kFileNamePin});
  queueList(v, 13, in.ConsumeIntegralInRange(0, 1));  // Edit
  if (which != 2) {
    queueList(v, 14, 1);  // Save
    processOpenVoices(0, 1, 0);
    queueList(v, 14, 0);
    // Mostly the host waits for the save; otherwise the load may come while
    // the save still holds the recording.
    if (in.ConsumeIntegralInRange(0, 3) != 0) waitForBackgroundWork(baseline);
    queue(v, SE1HostEvent{g_host->clock, EK_PIN_STATUS, ST_ONE_CHANGE, addText(voice, name), kFileNamePin});
  }
  if (in.ConsumeBool()) queueList(v, 15, 1);  // Reload
  processOpenVoices(0, 1, 0);
  queueList(v, 15, 0);
}

// A buffer of a few thousand frames: full after one take.
void resize(int32_t v, FuzzedDataProvider& in) {
  static const float ms[] = {46.0f, 47.0f, 50.0f, 100.0f, 250.0f, 1.0f, 0.0f, 15000.0f};
  const float value = ms[in.ConsumeIntegralInRange<size_t>(0, 7)];
  SE1HostEvent event{g_host->clock, EK_PIN_STATUS, ST_ONE_CHANGE, floatBits(value), 25};
  queue(v, event);
}

void setUpFolder(Host& h) {
  h.folder = fuzzScratchPath() + ".d";
  mkdir(h.folder.c_str(), 0700);
  unlink((h.folder + "/a.wav").c_str());
  unlink((h.folder + "/b.wav").c_str());
}

Host& host() {
  static Host* h = new Host;  // large: the pin buffers of every voice
  return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Host& h = host();
  g_host = &h;
  const int32_t baseline = threadCount();
  h.thread = std::this_thread::get_id();
  setUpFolder(h);

  // The host's settings for this input.
  const float rates[] = {44100.0f, 48000.0f, 8000.0f, 1000.0f, 96000.0f, 192000.0f, 22050.5f, 1.0f, 0.0f, -44100.0f, NAN};
  h.sampleRate = rates[in.ConsumeIntegralInRange<size_t>(0, sizeof rates / sizeof rates[0] - 1)];
  h.blockSize = in.ConsumeBool() ? in.ConsumeIntegralInRange(1, 4096) : 256;
  h.timeInfo = in.ConsumeIntegralInRange(0, 3) != 0;
  h.timeRecord[4] = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(20.0, 300.0) : in.ConsumeFloatingPoint<double>();
  h.firstClone = in.ConsumeIntegralInRange(-1, kVoices - 1);
  h.pinCount = in.ConsumeIntegralInRange(0, 7) != 0 ? kPins : in.ConsumeIntegralInRange(-1, 40);
  h.callSleeping = in.ConsumeBool();
  h.clock = in.ConsumeBool() ? 0u : in.ConsumeIntegral<uint32_t>();
  h.clean = true;
  h.framesLeft = kFramesPerInput;
  // Any rounding, with or without flushing denormals; exceptions stay masked.
  h.mxcsr = 0x1F80u | (in.ConsumeIntegralInRange(0u, 3u) << 13) | (in.ConsumeBool() ? 0x8040u : 0u);
  _mm_setcsr(h.mxcsr);
  // The file behind one of the names: bytes of the input, or a well-formed
  // file whose fields come from the input.
  if (in.ConsumeBool()) {
    const std::string raw = in.ConsumeRandomLengthString(512);
    fuzzWriteScratch(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  } else {
    const std::vector<uint8_t> wav = wellFormedWav(in);
    fuzzWriteScratch(wav.data(), wav.size());
  }

  for (int32_t step = 0; step < kMaxOperations && in.remaining_bytes() > 0; ++step) {
    const int32_t op = in.ConsumeIntegralInRange(0, 16);
    const int32_t v = in.ConsumeIntegralInRange(0, kVoices - 1);
    Voice& voice = h.voices[v];
    switch (op) {
      case 0:
        makeVoice(v);
        break;
      case 1:
        if (voice.state != VoiceState::None) openVoice(v, in);
        break;
      case 2:
        closeVoice(v);
        break;
      case 3:
      case 4:
      case 5:
      case 6:
        if (voice.state != VoiceState::None) statusEvent(v, in);
        break;
      case 7:
        if (voice.state != VoiceState::None) otherEvent(v, in);
        break;
      case 8:
        if (voice.state != VoiceState::None) otherOpcode(v, in);
        break;
      case 9:
        if (voice.state != VoiceState::None) {
          dispatch(v, MD_RESUME);
          voice.asleep = false;
        }
        break;
      case 10:
        waitForBackgroundWork(baseline);
        break;
      case 13:
        if (voice.state == VoiceState::Open) take(v, in);
        break;
      case 14:
        if (voice.state == VoiceState::Open) play(v, in);
        break;
      case 15:
        if (voice.state != VoiceState::None) resize(v, in);
        break;
      case 16:
        if (voice.state == VoiceState::Open) saveAndLoad(v, baseline, in);
        break;
      default:
        processBlock(in);
        break;
    }
  }

  // Destroyed in an order of the input's choosing, then the threads they
  // may have left running must end.
  const int32_t first = in.ConsumeIntegralInRange(0, kVoices - 1);
  for (int32_t k = 0; k < kVoices; ++k) closeVoice((first + k) % kVoices);
  waitForBackgroundWork(baseline);
  _mm_setcsr(0x1F80u);
  return 0;
}
