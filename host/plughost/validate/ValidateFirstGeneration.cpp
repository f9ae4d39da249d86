// plughost validate for first-generation plug-ins (the "main" export), on
// the host library's Se1Host.
//
// Every workload is seeded, so a run that fails fails the same way again.
// Signal inputs get piecewise signals: constant stretches and tones, long
// enough to make a recorder take, play and loop. Settings change to values
// the pin's own description offers. Outputs are checked after every process
// call.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "ListText.h"
#include "PluginLibrary.h"
#include "render/ThreadWatch.h"
#include "validate/ValidateAllocations.h"
#include "validate/ValidateReport.h"
#include "validate/ValidateSignals.h"
#include "files/WavCodec.h"
#include "se1/Se1Host.h"

namespace plughost {

namespace {

using namespace tamsorel;

// Also the largest block size tested. Calls at an offset keep offset + frames within it.
constexpr int32_t kBufferFrames = 4096;
// waitForPluginThreads and the round trip spell out "30 s" in their messages, so a change here
// needs one there too.
constexpr auto kThreadTimeout = std::chrono::seconds(30);

// ---- The plug-in's entry, wrapped --------------------------------------------
//
// The host's answers to host calls keep logs and so allocate; they must not
// count against the plug-in. Every instance is made through countedMain,
// which hands the plug-in a callback that pauses the count around the host.

se1::MainEntry g_main = nullptr;
// Atomic because checkThreads makes instances on several threads at once, each storing here
// through countedMain, while plug-in threads may be reading. There is one slot for all hosts,
// holding the callback stored last.
std::atomic<se1::HostCallback> g_hostCallback{nullptr};

// [any thread the plug-in calls from]
intptr_t pausedCallback(se1::Descriptor* descriptor, int32_t opcode, int32_t index, int32_t value, void* ptr,
                        float opt) {
  // Lives until the host's answer has been computed, then puts back the earlier state. A thread
  // that wasn't counting therefore stays uncounted.
  PauseAllocationCounting pause;
  return g_hostCallback.load()(descriptor, opcode, index, value, ptr, opt);
}

// The callback is stored before main is entered, because the plug-in may call the host from inside
// main. g_main must be set by then.
se1::Descriptor* countedMain(se1::HostCallback callback) {
  g_hostCallback.store(callback);
  return g_main(&pausedCallback);
}

// ---- Pins and values -----------------------------------------------------------

struct Pins {
  // Other code here uses a pin's index as a position in this vector, so the pins must stand in
  // index order without gaps.
  std::vector<Se1PinInfo> all;
  std::vector<int32_t> signalIns;   // signal inputs, in pin order
  std::vector<int32_t> signalOuts;  // signal outputs
  std::vector<int32_t> settings;    // list, float, bool and text pins that take values
  std::vector<int32_t> floats;      // the float ones among them

  // Sorts the pins by how the checks drive them. A sample pin that isn't an output counts as a
  // signal input. MIDI pins and outputs that carry no signal land in none of the lists, so the
  // workloads leave them alone. The lists hold pin indexes, not copies.
  explicit Pins(const std::vector<Se1PinInfo>& pins) : all(pins) {
    for (const Se1PinInfo& p : pins) {
      if (p.datatype == se1::DT_FSAMPLE) {
        (p.direction == se1::DR_OUT ? signalOuts : signalIns).push_back(p.index);
      } else if (p.direction != se1::DR_OUT && p.datatype != se1::DT_MIDI) {
        settings.push_back(p.index);
        if (p.datatype == se1::DT_FLOAT) floats.push_back(p.index);
      }
    }
  }
  // Name and data type must both match, the name exactly; the first such pin wins. Answers -1 when
  // there is none, which callers must test before using it as an index.
  int32_t find(const std::string& name, int32_t datatype) const {
    for (const Se1PinInfo& p : all) {
      if (p.name == name && p.datatype == datatype) return p.index;
    }
    return -1;
  }
  // The first text input marked as a file name, or -1.
  int32_t fileNamePin() const {
    for (const Se1PinInfo& p : all) {
      if (p.datatype == se1::DT_TEXT && (p.flags & se1::IO_FILENAME) != 0 && p.direction != se1::DR_OUT)
        return p.index;
    }
    return -1;
  }
};

bool isFilePin(const Se1PinInfo& pin) { return (pin.flags & se1::IO_FILENAME) != 0; }

// A value the pin's description offers.
int32_t offeredListValue(const Se1PinInfo& pin, ValidateRandom& random) {
  // A wide range is cut to 100000 above its minimum: 0 to 1000000 is drawn from 0 to 100000. A
  // list without items gives 0.
  const ListText list = parseListText(pin.extraText);
  if (list.isRange) return random.between(list.rangeMin, std::min(list.rangeMax, list.rangeMin + 100000));
  if (list.items.empty()) return 0;
  return list.items[static_cast<size_t>(random.below(static_cast<int32_t>(list.items.size())))].value;
}

// The default is stored as an event value, an integer holding the float's bits, so the bytes are
// copied rather than converted. A default that isn't finite becomes 0, which keeps the plausible
// values finite.
float defaultFloat(const Se1PinInfo& pin) {
  float value = 0.0f;
  std::memcpy(&value, &pin.defaultEventValue, sizeof value);
  return std::isfinite(value) ? value : 0.0f;
}

// Around the pin's default: what a user turning its knob gives.
float plausibleFloat(const Se1PinInfo& pin, ValidateRandom& random) {
  // One draw in five gives 0, one the default, one half of it, and the remaining two a random
  // value up to the span. A default of 440 gives a span of 880; a default of 0 or below gives no
  // scale to go by, so 1000 is used.
  const float d = defaultFloat(pin);
  const float span = d > 0.0f ? 2.0f * d : 1000.0f;
  switch (random.below(5)) {
    case 0: return 0.0f;
    case 1: return d;
    case 2: return d * 0.5f;
    default: return static_cast<float>(random.unit()) * span;
  }
}

// File pins get one of three fixed names, other text pins either nothing or a word. The names have
// no folder part.
std::string plausibleText(const Se1PinInfo& pin, ValidateRandom& random) {
  if (!isFilePin(pin)) return random.chance(0.5) ? "" : "validate";
  static const char* const names[] = {"validate-a.wav", "validate-b.wav", "validate-missing.wav"};
  return names[random.below(3)];
}

enum class Values { Plausible, Hostile };

// One change of one setting pin, for one voice or all, at stamp.
void changeSetting(Se1Host& host, const Se1PinInfo& pin, int32_t voice, uint32_t stamp, Values kind,
                   ValidateRandom& random) {
  // A hostile change is one the description doesn't offer or that sits at the edge of what the
  // type can hold. Pins of other types are left as they are.
  if (kind == Values::Hostile) {
    // Past the list, not a number, infinite, names no file can have.
    static const int32_t items[] = {-1, 99, 32767, -32768, 65536 + 1, INT32_MAX, INT32_MIN};
    // The list values include 65537, which becomes an ordinary 1 if it is cut to 16 bits. Among
    // the floats 1e-40 is finite but denormal, and 1e30 and FLT_MAX are finite but overflow easily
    // in later arithmetic.
    static const float floats[] = {NAN, INFINITY, -INFINITY, -1.0f, 1e30f, FLT_MAX, 1e-40f};
    switch (pin.datatype) {
      case se1::DT_LIST: host.queueList(voice, pin.index, items[random.below(7)], stamp); return;
      case se1::DT_FLOAT: host.queueFloat(voice, pin.index, floats[random.below(7)], stamp); return;
      // Sent as a raw status event, since queueBool could carry just true or false; 2 to 100 is
      // neither 0 nor 1.
      case se1::DT_BOOL: host.queueStatus(voice, pin.index, se1::ST_ONE_CHANGE, random.between(2, 100), stamp); return;
      case se1::DT_TEXT:
        // 400 characters is more than the 255 that common file systems allow in a name; the other
        // text points into a folder that isn't there.
        host.queueText(voice, pin.index,
                       random.chance(0.5) ? std::string(400, 'x') + ".wav" : "no-such-folder/x.wav", stamp);
        return;
      default: return;
    }
  }
  switch (pin.datatype) {
    case se1::DT_LIST: host.queueList(voice, pin.index, offeredListValue(pin, random), stamp); return;
    case se1::DT_FLOAT: host.queueFloat(voice, pin.index, plausibleFloat(pin, random), stamp); return;
    case se1::DT_BOOL: host.queueBool(voice, pin.index, random.chance(0.5), stamp); return;
    case se1::DT_TEXT: host.queueText(voice, pin.index, plausibleText(pin, random), stamp); return;
    default: return;
  }
}

// ---- A placed module under test --------------------------------------------------

struct BenchSettings {
  // The defaults describe one voice with ordinary signals in blocks of 256 frames; a check
  // overrides what it is about.
  int32_t voices = 1;
  int32_t blockSize = 256;
  int32_t firstClone = 0;
  std::vector<int32_t> openOrder;  // empty: voice order
  bool callSleeping = false;
  SignalLevel level = SignalLevel::Normal;
  int32_t longestStretch = 40000;
  uint64_t seed = 1;
};

// One Se1Host with its voices open and a signal for every signal input of
// every voice.
class Bench {
 public:
  // Sets the host up but makes no instance; that is left to start(), which can report failure. The
  // settings are copied, while pins is kept by reference and must outlive the bench. The buffers
  // hold at least one full block.
  Bench(const Pins& pins, const ValidateContext& context, const BenchSettings& settings)
      : m_pins(pins), m_host(&countedMain), m_settings(settings) {
    m_host.setSampleRate(44100.0f);
    m_host.setBlockSize(settings.blockSize);
    m_host.setBufferFrames(std::max(kBufferFrames, settings.blockSize));
    m_host.setBaseFolder(context.folder);
    m_host.setFirstClone(settings.firstClone);
    m_host.setLogCalls(false);
    m_host.setCallSleepingVoices(settings.callSleeping);
    for (int32_t v = 0; v < settings.voices; ++v) {
      m_signals.emplace_back();
      // Each signal gets a seed of its own: seed 21, voice 2, input 3 gives 21203. Seeds stay
      // distinct within a bench as long as there are no more than 100 signal inputs.
      for (size_t k = 0; k < pins.signalIns.size(); ++k)
        m_signals.back().emplace_back(settings.seed * 1000 + static_cast<uint64_t>(v) * 100 + k, settings.level,
                                      settings.longestStretch);
    }
  }

  // Makes and opens the voices; false with error() set when that fails.
  bool start() {
    // Must succeed before step() or changeSettings() is called. An empty openOrder becomes 0, 1, 2
    // for three voices.
    if (!m_host.create(m_settings.voices)) {
      m_error = "main made no instance: " + m_host.error();
      return false;
    }
    std::vector<int32_t> order = m_settings.openOrder;
    if (order.empty()) {
      order.resize(static_cast<size_t>(m_settings.voices));
      std::iota(order.begin(), order.end(), 0);
    }
    m_host.openVoices(order);
    return true;
  }

  Se1Host& host() { return m_host; }
  const std::string& error() const { return m_error; }

  // New signal values for [offset, offset + frames), one process call, and
  // the outputs checked. False with error() set when an output is not finite
  // (and that is asked for) or the call could not be made.
  bool step(int32_t frames, int32_t offset, bool requireFinite, int64_t* allocations = nullptr,
            ValidateDigest* digest = nullptr) {
    // The signals are filled in before the count begins, so what the bench does itself isn't
    // charged to the plug-in.
    for (int32_t v = 0; v < m_host.voiceCount(); ++v) {
      // Closed voices are passed over here and below, which lets the life cycle check go on
      // stepping while it closes voices one by one.
      if (!m_host.isOpen(v)) continue;
      bool changed = false;
      for (size_t k = 0; k < m_pins.signalIns.size(); ++k) {
        float* buffer = m_host.pinBuffer(v, m_pins.signalIns[k]);
        if (buffer != nullptr && m_signals[v][k].fill(buffer + offset, frames)) changed = true;
      }
      // A voice that asked to sleep is called again once its inputs move.
      if (changed) m_host.wake(v);
    }
    // The window holds the process call and nothing more: the error text below is built after
    // counting has ended. The count is added to the caller's total, so one variable can gather
    // several steps.
    if (allocations != nullptr) beginAllocationCount();
    const bool processed = m_host.process(frames, offset);
    if (allocations != nullptr) *allocations += endAllocationCount();
    if (!processed) {
      m_error = "the host could not make a process call of " + std::to_string(frames) + " frames";
      return false;
    }
    // Keeps the host's log from growing over a run of thousands of blocks.
    if (++m_steps % 256 == 0) m_host.clearLog();
    for (int32_t v = 0; v < m_host.voiceCount(); ++v) {
      if (!m_host.isOpen(v)) continue;
      for (int32_t pin : m_pins.signalOuts) {
        const float* out = m_host.pinBuffer(v, pin);
        if (out == nullptr) continue;
        // The raw bytes go in, voice by voice and pin by pin, so two digests agree only for runs
        // whose outputs are alike to the bit, barring a collision. Just the frames of this call
        // are taken, not the rest of the buffer.
        if (digest != nullptr) digest->add(out + offset, sizeof(float) * static_cast<size_t>(frames));
        if (!requireFinite) continue;
        const int32_t bad = firstNonFinite(out + offset, frames);
        if (bad >= 0) {
          char text[160];
          // The voice's clock has already moved past the block, so the block's length is taken off
          // again: clock 1024 after 256 frames with the 11th sample bad (index 10) gives 778. A
          // long pin name is cut to fit the buffer.
          std::snprintf(text, sizeof text, "voice %d, \"%s\" is %g at clock %u", v,
                        m_pins.all[static_cast<size_t>(pin)].name.c_str(), static_cast<double>(out[offset + bad]),
                        m_host.clock(v) - static_cast<uint32_t>(frames) + static_cast<uint32_t>(bad));
          m_error = text;
          return false;
        }
      }
    }
    return true;
  }

  // A few setting changes at random times within the next block.
  void changeSettings(ValidateRandom& random, int32_t count, Values kind, int32_t withinFrames) {
    // Without setting pins this does nothing and draws nothing from random.
    if (m_pins.settings.empty()) return;
    for (int32_t i = 0; i < count; ++i) {
      const Se1PinInfo& pin = m_pins.all[static_cast<size_t>(m_pins.settings[static_cast<size_t>(
          random.below(static_cast<int32_t>(m_pins.settings.size())))])];
      // About three changes in ten go to all voices at once, the others to one voice. All voices
      // share one stamp, taken from voice 0's clock.
      const int32_t voice = random.chance(0.3) ? Se1Host::kAllVoices : random.below(m_host.voiceCount());
      const int32_t base = voice == Se1Host::kAllVoices ? 0 : voice;
      // Stamps fall inside the block that runs next, so this has to be called before step() and
      // with that step's length. They are drawn one by one, so changes may be queued out of time
      // order. The max covers a block of 0 frames, for which below() would have nothing to choose
      // from.
      const uint32_t stamp = m_host.clock(base) + static_cast<uint32_t>(random.below(std::max(withinFrames, 1)));
      changeSetting(m_host, pin, voice, stamp, kind, random);
    }
  }

 private:
  const Pins& m_pins;
  Se1Host m_host;
  BenchSettings m_settings;
  std::vector<std::vector<Signal>> m_signals;  // [voice][signal input]
  std::string m_error;
  int64_t m_steps = 0;
};

// Runs blocks of one size with setting changes; an empty answer is success.
std::string runWorkload(Bench& bench, ValidateRandom& random, int64_t frames, int32_t blockSize, double changeChance,
                        Values kind, bool requireFinite) {
  // Runs whole blocks until at least the given frames are done: 24000 frames in blocks of 4096
  // make 6 calls, 24576 frames. changeChance applies per block, so the same chance gives small
  // blocks many more changes.
  for (int64_t done = 0; done < frames; done += blockSize) {
    if (changeChance > 0.0 && random.chance(changeChance))
      bench.changeSettings(random, random.between(1, 3), kind, blockSize);
    if (!bench.step(blockSize, 0, requireFinite)) return bench.error();
  }
  return std::string();
}

// Threads the plug-in started during a check must have ended by its end.
std::string waitForPluginThreads(ThreadWatch& watch) {
  // New means started since watch.mark(), so the mark has to be set before the check makes its
  // first instance.
  return watch.waitForNew(kThreadTimeout) ? std::string() : "a thread the plug-in started did not end within 30 s";
}

// ---- The checks ------------------------------------------------------------------

CheckResult checkEntries(const Pins& pins) {
  // Two instances are made so that their variables can be compared. Neither is opened until the
  // event test at the end, so the descriptor and the records are judged on fresh instances.
  Se1Host host(&countedMain);
  if (!host.create(2)) return checkFailed("main made no instance: " + host.error());
  se1::Descriptor* d = host.descriptor(0);
  if (static_cast<uint32_t>(d->magic) != static_cast<uint32_t>(se1::DESCRIPTOR_MAGIC))
    return checkFailed("the descriptor's first word is not 0x42C70000");
  if (d->dispatcher == nullptr || d->process == nullptr || d->object == nullptr)
    return checkFailed("the descriptor lacks its dispatcher, process entry or object");
  if (d->one != 1) return checkFailed("the descriptor's word at offset 40 is not 1");
  for (int32_t w : d->reserved1) {
    if (w != 0) return checkFailed("a reserved descriptor word is not 0");
  }
  if (d->reserved2 != 0) return checkFailed("a reserved descriptor word is not 0");
  for (int32_t w : d->reserved3) {
    if (w != 0) return checkFailed("a reserved descriptor word is not 0");
  }

  // The other arguments are deliberately odd: the answer must not depend on them.
  if (host.dispatch(0, se1::MD_VERSION, 7, -3, nullptr, 2.5f) != se1::MD_VERSION_ANSWER)
    return checkFailed("MD_VERSION does not answer 1000");
  if (host.hasModuleProperties() && host.name().empty())
    return checkFailed("MD_MODULE_PROPERTIES answers 1 without a name");

  if (pins.all.empty()) return checkFailed("the plug-in describes no pins");
  for (const Se1PinInfo& p : pins.all) {
    const std::string which = "pin " + std::to_string(p.index) + " \"" + p.name + "\"";
    if (p.name.empty()) return checkFailed("pin " + std::to_string(p.index) + " has no name");
    if (p.direction != se1::DR_IN && p.direction != se1::DR_OUT && p.direction != se1::DR_PARAMETER)
      return checkFailed(which + " has direction " + std::to_string(p.direction));
    if (p.datatype != se1::DT_LIST && p.datatype != se1::DT_TEXT && p.datatype != se1::DT_MIDI &&
        p.datatype != se1::DT_BOOL && p.datatype != se1::DT_FSAMPLE && p.datatype != se1::DT_FLOAT)
      return checkFailed(which + " has data type " + std::to_string(p.datatype));
    // Among 8 pins, the flag is accepted on index 7 alone.
    if ((p.flags & se1::IO_REPEAT_LAST) != 0 && static_cast<size_t>(p.index) + 1 != pins.all.size())
      return checkFailed(which + " repeats but is not the last pin");
    if (p.datatype == se1::DT_LIST && p.direction != se1::DR_OUT && p.hasDefault) {
      int32_t value = 0;
      const ListText list = parseListText(p.extraText);
      // A default may be written as a number or as an item's name. It is read as a number first,
      // then looked up by name, and the value found must be in the list either way: with an item
      // "On" of value 1, both "1" and "On" pass.
      if ((!parseListNumber(p.defaultText, value) && !list.valueOf(p.defaultText, value)) || !list.contains(value))
        return checkFailed(which + ": the default \"" + p.defaultText + "\" is not in its list");
    }
    se1::PinProperties record;
    // Cleared first, so anything but 0 in the last word was put there by the plug-in.
    std::memset(&record, 0, sizeof record);
    host.dispatch(0, se1::MD_PIN_PROPERTIES, p.index, 0, &record);
    if (record.reserved != 0) return checkFailed(which + ": the record's last word is not left 0");
    // Each instance has variables of its own.
    void* mine = host.valueAddress(0, p.index);
    // A pin without a variable answers null and isn't compared; two nulls would otherwise look
    // like one shared variable.
    if (mine != nullptr && mine == host.valueAddress(1, p.index))
      return checkFailed(which + ": two instances name the same variable");
  }

  const int32_t count = static_cast<int32_t>(pins.all.size());
  // One below the first pin, the first two past the last, and both ends of the integer range. The
  // record is filled with a pattern instead of zeros, so that a plug-in clearing it before
  // refusing is noticed as well.
  for (int32_t index : {-1, count, count + 1, INT32_MAX, INT32_MIN}) {
    se1::PinProperties record;
    std::memset(&record, 0x5A, sizeof record);
    se1::PinProperties before = record;
    if (host.dispatch(0, se1::MD_PIN_PROPERTIES, index, 0, &record) != 0 ||
        std::memcmp(&record, &before, sizeof record) != 0)
      return checkFailed("MD_PIN_PROPERTIES for index " + std::to_string(index) +
                         " answers a pin or writes into the record");
  }
  // The buffer given along is patterned for the same reason: these opcodes must answer 0 and leave
  // it untouched.
  for (int32_t opcode : {se1::MD_OPCODE_4, se1::MD_OPCODE_5, 12, 13, 255, -1, INT32_MIN}) {
    int32_t record[16];
    std::memset(record, 0x3C, sizeof record);
    int32_t before[16];
    std::memcpy(before, record, sizeof record);
    if (host.dispatch(0, opcode, 1, 1, record) != 0 || std::memcmp(record, before, sizeof record) != 0)
      return checkFailed("opcode " + std::to_string(opcode) + " answers or writes something");
  }

  host.setBlockSize(256);
  // Without the defaults that opening would queue, the event below is the one the empty test sees.
  host.setSendDefaults(false);
  if (!host.eventsEmpty(0)) return checkFailed("MD_EVENTS_EMPTY answers 0 on a fresh instance");
  host.openVoice(0);
  // The pin number lies far past the last pin. The plug-in has to take such an event off its queue
  // all the same, and the stamp, 10 frames ahead, falls within the 256 processed next.
  host.queueStatus(0, count + 1000, se1::ST_ONE_CHANGE, 0, host.clock(0) + 10);
  if (host.eventsEmpty(0)) return checkFailed("MD_EVENTS_EMPTY answers 1 with an event queued");
  host.processVoice(0, 256);
  if (!host.eventsEmpty(0)) return checkFailed("MD_EVENTS_EMPTY answers 0 after the event's block");
  // Voice 0 has been opened and run, voice 1 was never opened; both must close.
  if (!host.closeVoice(0) || !host.closeVoice(1)) return checkFailed("MD_CLOSE through the entry does not answer 1");
  return checkPassed("descriptor, opcodes 0 to 11 and beyond, " + std::to_string(count) + " pins, events, close");
}

// Runs instances through four courses: made, run and closed alone; closed without being opened;
// four clones opened in every order and closed one by one; and three clones without a first clone.
// One thread watch spans them all, so a thread left behind by an early instance is still caught at
// the end.
CheckResult checkLifeCycle(const Pins& pins, const ValidateContext& context) {
  ThreadWatch watch;
  watch.mark();
  const int32_t rounds = 100 * context.scale;
  for (int32_t i = 0; i < rounds; ++i) {
    BenchSettings s;
    s.seed = static_cast<uint64_t>(i) + 1;
    Bench bench(pins, context, s);
    if (!bench.start()) return checkFailed(bench.error());
    for (int32_t b = 0; b < 3; ++b) {
      if (!bench.step(256, 0, true)) return checkFailed(bench.error());
    }
    if (!bench.host().closeAll()) return checkFailed("MD_CLOSE did not answer 1");
  }
  for (int32_t i = 0; i < rounds / 2; ++i) {
    Se1Host host(&countedMain);
    if (!host.create(3)) return checkFailed("main made no instance: " + host.error());
    if (!host.closeVoices({2, 0, 1})) return checkFailed("MD_CLOSE of an instance never opened did not answer 1");
  }

  // Four clones opened in every order, closed in another, the first clone
  // among the first to go while the others play on.
  std::vector<int32_t> order = {0, 1, 2, 3};
  int32_t orders = 0;
  do {
    BenchSettings s;
    s.voices = 4;
    s.openOrder = order;
    s.seed = static_cast<uint64_t>(orders) + 500;
    s.longestStretch = 3000;
    Bench bench(pins, context, s);
    if (!bench.start()) return checkFailed(bench.error());
    for (int32_t b = 0; b < 12; ++b) {
      if (!bench.step(256, 0, true)) return checkFailed(bench.error());
    }
    // The reversed opening order is turned by one more place each round, so that closing isn't
    // simply the mirror of opening. Round 0 opens 0, 1, 2, 3 and closes 3, 2, 1, 0; round 1 opens
    // 0, 1, 3, 2 and closes 3, 1, 0, 2.
    std::vector<int32_t> closing(order.rbegin(), order.rend());
    std::rotate(closing.begin(), closing.begin() + orders % 4, closing.end());
    for (int32_t voice : closing) {
      if (!bench.host().closeVoice(voice)) return checkFailed("MD_CLOSE did not answer 1");
      for (int32_t b = 0; b < 4; ++b) {
        if (!bench.step(256, 0, true)) return checkFailed("after closing voice " + std::to_string(voice) + ": " + bench.error());
      }
    }
    // next_permutation visits every order because it starts from the sorted one, and answers false
    // after the 24th.
    ++orders;
  } while (std::next_permutation(order.begin(), order.end()));

  // Clones whose host names no first clone: each is its own owner.
  BenchSettings alone;
  alone.voices = 3;
  alone.firstClone = Se1Host::kNoVoice;
  Bench bench(pins, context, alone);
  if (!bench.start()) return checkFailed(bench.error());
  for (int32_t b = 0; b < 20; ++b) {
    if (!bench.step(256, 0, true)) return checkFailed(bench.error());
  }
  bench.host().closeAll();

  const std::string threads = waitForPluginThreads(watch);
  if (!threads.empty()) return checkFailed(threads);
  // At scale 1 this reports 100 instances and 150 closed unopened, as each of the 50 rounds above
  // made three.
  return checkPassed(std::to_string(rounds) + " instances made, opened, run and closed; " + std::to_string(rounds / 2 * 3) +
                     " closed unopened; 4 clones in " + std::to_string(orders) + " open orders, closed one by one");
}

CheckResult checkBlockSizes(const Pins& pins, const ValidateContext& context) {
  ThreadWatch watch;
  watch.mark();
  // Most of the sizes are powers of two with their neighbours, where loops that work in groups of
  // samples change between whole groups and a remainder; the odd ones in between fit no grouping.
  static const int32_t sizes[] = {1,   2,   3,   5,   7,   11,  16,  31,   32,   33,   64,   100,  127,  128, 129, 255,
                                  256, 257, 500, 511, 512, 777, 1000, 1023, 1024, 1025, 2047, 2048, 3001, 4095, 4096};
  const int64_t framesPerSize = 24000 * static_cast<int64_t>(context.scale);
  int64_t total = 0;
  // One random source runs through all the sizes, so adding or removing a size changes the draws
  // of those after it.
  ValidateRandom random(11);
  for (int32_t size : sizes) {
    BenchSettings s;
    s.voices = 2;
    s.blockSize = size;
    s.seed = static_cast<uint64_t>(size);
    s.longestStretch = 6000;
    Bench bench(pins, context, s);
    if (!bench.start()) return checkFailed(bench.error());
    // The 2 percent are per block: size 1 makes 24000 calls and some 480 rounds of changes, size
    // 4096 makes 6 calls and often none.
    const std::string error = runWorkload(bench, random, framesPerSize, size, 0.02, Values::Plausible, true);
    if (!error.empty()) return checkFailed("block size " + std::to_string(size) + ": " + error);
    total += framesPerSize;
  }
  // Any size at any buffer offset, changing from call to call.
  BenchSettings s;
  s.voices = 2;
  // The host is told the largest size, as the calls below may be of any length up to it.
  s.blockSize = kBufferFrames;
  s.longestStretch = 6000;
  Bench bench(pins, context, s);
  if (!bench.start()) return checkFailed(bench.error());
  const int32_t calls = 400 * context.scale;
  for (int32_t i = 0; i < calls; ++i) {
    const int32_t frames = random.between(0, kBufferFrames);
    // Keeps the block inside the buffer: 3000 frames can start at 1096 at the latest.
    const int32_t offset = random.between(0, kBufferFrames - frames);
    if (random.chance(0.05)) bench.changeSettings(random, 1, Values::Plausible, frames);
    if (!bench.step(frames, offset, true)) {
      return checkFailed(std::to_string(frames) + " frames at offset " + std::to_string(offset) + ": " + bench.error());
    }
    total += frames;
  }
  const std::string threads = waitForPluginThreads(watch);
  if (!threads.empty()) return checkFailed(threads);
  return checkPassed(std::to_string(std::size(sizes)) + " block sizes and " + std::to_string(calls) +
                     " calls of any size at any offset, " + std::to_string(total) + " frames, outputs finite");
}

CheckResult checkPinChanges(const Pins& pins, const ValidateContext& context) {
  if (pins.settings.empty() && pins.signalIns.empty()) return checkSkipped("the plug-in has no inputs");
  ThreadWatch watch;
  watch.mark();
  BenchSettings s;
  s.voices = 3;
  s.seed = 21;
  s.longestStretch = 8000;
  Bench bench(pins, context, s);
  if (!bench.start()) return checkFailed(bench.error());
  ValidateRandom random(21);
  const int32_t blocks = 3000 * context.scale;
  int64_t changes = 0;
  for (int32_t b = 0; b < blocks; ++b) {
    if (random.chance(0.5)) {
      const int32_t n = random.between(1, 4);
      bench.changeSettings(random, n, Values::Plausible, 256);
      // changeSettings does nothing without setting pins, so nothing is added then and the report
      // stays true.
      if (!pins.settings.empty()) changes += n;
    }
    if (!bench.step(256, 0, true)) return checkFailed(bench.error());
  }
  // The voices are closed before the wait, so that a thread which lives as long as its instance
  // can end.
  bench.host().closeAll();
  const std::string threads = waitForPluginThreads(watch);
  if (!threads.empty()) return checkFailed(threads);
  return checkPassed(std::to_string(changes) + " changes of " + std::to_string(pins.settings.size()) +
                     " setting pins with " + std::to_string(pins.signalIns.size()) + " moving signals, " +
                     std::to_string(blocks) + " blocks on 3 clones, outputs finite");
}

// Float settings set to a denormal at random; the rest as a user would.
void changeSettingsDenormal(Bench& bench, const Pins& pins, ValidateRandom& random) {
  // Both values lie below the smallest normal float, about 1.2e-38, and are not 0; one is
  // negative. A plug-in without float settings gets an ordinary change instead.
  if (!pins.floats.empty() && random.chance(0.5)) {
    const int32_t pin = pins.floats[static_cast<size_t>(random.below(static_cast<int32_t>(pins.floats.size())))];
    bench.host().queueFloat(Se1Host::kAllVoices, pin, random.chance(0.5) ? 1e-40f : -3e-42f, bench.host().clock(0));
  } else {
    bench.changeSettings(random, 1, Values::Plausible, 256);
  }
}

// Two runs: one with nothing but denormals and zeros, one with denormal stretches mixed into
// working signals. Each bench lives in a block of its own and is gone before the wait for threads.
CheckResult checkDenormals(const Pins& pins, const ValidateContext& context) {
  if (pins.signalIns.empty() && pins.floats.empty()) return checkSkipped("no signal or float inputs");
  ThreadWatch watch;
  watch.mark();
  ValidateRandom random(31);
  const int32_t blocks = 2000 * context.scale;
  // Every signal input denormal or zero throughout.
  {
    BenchSettings s;
    s.voices = 2;
    s.level = SignalLevel::Denormal;
    s.seed = 31;
    Bench bench(pins, context, s);
    if (!bench.start()) return checkFailed(bench.error());
    for (int32_t b = 0; b < blocks / 4; ++b) {
      if (random.chance(0.1)) changeSettingsDenormal(bench, pins, random);
      if (!bench.step(256, 0, true)) return checkFailed("all inputs denormal: " + bench.error());
    }
  }
  // Working signals, every stretch of any input denormal by chance: a
  // recording plays and loops while a control sits at a denormal.
  {
    BenchSettings s;
    s.voices = 2;
    s.level = SignalLevel::SomeDenormal;
    s.seed = 32;
    s.longestStretch = 20000;
    Bench bench(pins, context, s);
    if (!bench.start()) return checkFailed(bench.error());
    for (int32_t b = 0; b < blocks; ++b) {
      if (random.chance(0.05)) changeSettingsDenormal(bench, pins, random);
      if (!bench.step(256, 0, true)) return checkFailed("some inputs denormal: " + bench.error());
    }
  }
  const std::string threads = waitForPluginThreads(watch);
  if (!threads.empty()) return checkFailed(threads);
  // At scale 1 the two runs are 500 and 2000 blocks, reported as 2500.
  return checkPassed(std::to_string(blocks / 4 + blocks) + " blocks with denormal signals and settings, outputs finite");
}

// Fails if a process call can't be made, if an instance can't be made or if a thread stays behind;
// a crash ends the run outside this function.
CheckResult checkNonFinite(const Pins& pins, const ValidateContext& context) {
  ThreadWatch watch;
  watch.mark();
  BenchSettings s;
  s.voices = 3;
  s.level = SignalLevel::Hostile;
  s.seed = 41;
  s.longestStretch = 5000;
  Bench bench(pins, context, s);
  if (!bench.start()) return checkFailed(bench.error());
  ValidateRandom random(41);
  const int32_t blocks = 2500 * context.scale;
  for (int32_t b = 0; b < blocks; ++b) {
    // Plausible changes are mixed in, so settings also come back from a hostile value while the
    // signals stay hostile.
    if (random.chance(0.3)) bench.changeSettings(random, 1, random.chance(0.5) ? Values::Hostile : Values::Plausible, 256);
    // The outputs aren't checked for being finite, since a NaN or an infinity at an input may
    // rightly reach them.
    if (!bench.step(256, 0, false)) return checkFailed(bench.error());
  }
  bench.host().closeAll();
  const std::string threads = waitForPluginThreads(watch);
  if (!threads.empty()) return checkFailed(threads);
  return checkPassed(std::to_string(blocks) +
                     " blocks of NaN, infinite and huge signals, settings past their lists and ranges: no crash");
}

// Two rules are tested. Calls without a setting change must not touch the heap at all. A call that
// delivers a change may, and is then named in the report, but the calls after it may not. The
// count covers the calling thread alone, so work the plug-in hands to a thread of its own isn't
// seen.
CheckResult checkAllocations(const Pins& pins, const ValidateContext& context) {
  if (!allocationCountingAvailable()) return checkSkipped("not available on this platform");
  ThreadWatch watch;
  watch.mark();
  BenchSettings s;
  s.voices = 2;
  s.seed = 51;
  s.longestStretch = 12000;
  Bench bench(pins, context, s);
  if (!bench.start()) return checkFailed(bench.error());
  // The defaults the host queued at open are delivered outside the count.
  if (!bench.step(256, 0, true)) return checkFailed(bench.error());

  // Moving signals, and status events on signal pins, as a host sends them
  // when what feeds a pin starts or stops changing.
  ValidateRandom random(51);
  int64_t allocations = 0;
  const int32_t blocks = 4000 * context.scale;
  for (int32_t b = 0; b < blocks; ++b) {
    if (!pins.signalIns.empty() && random.chance(0.2)) {
      const int32_t pin = pins.signalIns[static_cast<size_t>(random.below(static_cast<int32_t>(pins.signalIns.size())))];
      // Queued outside the counted window, so the host's queueing isn't charged to the plug-in;
      // handling the event falls inside it.
      bench.host().queueStatus(Se1Host::kAllVoices, pin, random.between(0, 2), 0,
                               bench.host().clock(0) + static_cast<uint32_t>(random.below(256)));
    }
    if (!bench.step(256, 0, true, &allocations)) return checkFailed(bench.error());
    // Tested after every block, so the number given is that of the first block that allocated.
    if (allocations > 0) return checkFailed("a process call with no setting change allocated or freed memory (block " + std::to_string(b) + ")");
  }

  // Each setting on its own: which changes allocate, and whether any
  // allocation goes on in the blocks after them.
  std::vector<std::string> allocating;
  for (int32_t pin : pins.settings) {
    const Se1PinInfo& info = pins.all[static_cast<size_t>(pin)];
    // Stamped with the current clock, so the change arrives at the start of the very next block
    // and inChange covers its delivery.
    changeSetting(bench.host(), info, Se1Host::kAllVoices, bench.host().clock(0), Values::Plausible, random);
    int64_t inChange = 0;
    if (!bench.step(256, 0, true, &inChange)) return checkFailed(bench.error());
    if (inChange > 0) allocating.push_back(info.name);
    // The work a change sets off happens elsewhere: later calls allocate nothing.
    watch.waitForNew(kThreadTimeout);
    // By now the threads set off by the change have had time to end, so these 8 blocks include the
    // one in which the plug-in takes over their result.
    int64_t after = 0;
    for (int32_t b = 0; b < 8; ++b) {
      if (!bench.step(256, 0, true, &after)) return checkFailed(bench.error());
    }
    if (after > 0) return checkFailed("process calls after a change of \"" + info.name + "\" allocated or freed memory");
  }
  bench.host().closeAll();
  const std::string threads = waitForPluginThreads(watch);
  if (!threads.empty()) return checkFailed(threads);
  // With 10 settings and scale 1 this is 4000 + 80 = 4080. The first block and the calls that
  // delivered a change aren't among them.
  std::string detail = std::to_string(blocks + 8 * static_cast<int32_t>(pins.settings.size())) +
                       " process calls allocated and freed nothing";
  if (!allocating.empty()) {
    detail += "; calls delivering a change of ";
    for (size_t i = 0; i < allocating.size(); ++i) detail += (i == 0 ? "\"" : ", \"") + allocating[i] + "\"";
    detail += " did";
  }
  return checkPassed(detail);
}

// False means the file couldn't be opened; an empty file answers true with no bytes.
bool readBytes(const std::string& path, std::vector<char>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// A file saved, loaded and saved again: everything but the samples alike,
// and each sample within one step. Reading divides by 32768 and writing
// multiplies by 32767, so a value beyond half scale may come back one step
// nearer zero. Answers what differs, or nothing.
std::string compareSavedFiles(const std::vector<char>& a, const std::vector<char>& b) {
  // Equal sizes are settled first, because everything below indexes b with positions found in a.
  if (a.size() != b.size()) return "has another size";
  size_t data = 12;  // first chunk after "RIFF", size, "WAVE"
  while (data + 8 <= a.size() && std::memcmp(&a[data], "data", 4) != 0) {
    uint32_t size = 0;
    std::memcpy(&size, &a[data + 4], 4);
    // A chunk is an 8-byte header, its contents and a pad byte when the size is odd: 5 bytes of
    // contents take 14.
    data += 8 + size + (size & 1u);
  }
  data += 8;
  // Without a "data" chunk the whole file counts as header and must match byte for byte. With a
  // 16-byte format chunk directly before the data, the samples start at 12 + 24 + 8 = 44.
  if (data > a.size()) data = a.size();
  if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(data), b.begin()))
    return "differs in its header or points";
  for (size_t at = data; at + 1 < a.size(); at += 2) {
    int16_t x = 0, y = 0;
    std::memcpy(&x, &a[at], 2);
    std::memcpy(&y, &b[at], 2);
    // 20000 read and written back is 20000 / 32768 * 32767, about 19999.4, so it is stored as
    // 19999 and passes. The samples are widened to 32 bits first, so the difference can't
    // overflow.
    if (std::abs(static_cast<int32_t>(x) - static_cast<int32_t>(y)) > 1)
      return "differs by more than one step at byte " + std::to_string(at);
  }
  return std::string();
}

// Records a known signal, saves it and compares the file with what was played in. A second
// instance then loads that file and saves it under another name, and the two files are compared.
// The pins are found by name and type, so a plug-in without them is skipped, not failed.
CheckResult checkRoundTrip(const Pins& pins, const ValidateContext& context) {
  const int32_t fileName = pins.fileNamePin();
  const int32_t save = pins.find("Save", se1::DT_LIST);
  const int32_t record = pins.find("Record", se1::DT_FSAMPLE);
  if (fileName < 0 || save < 0 || record < 0 || pins.signalIns.size() < 3)
    return checkSkipped("the plug-in has no file-name pin, \"Save\" list and \"Record\" input");
  const Se1PinInfo& saveInfo = pins.all[static_cast<size_t>(save)];
  int32_t on = 0, off = 0;
  const ListText saveList = parseListText(saveInfo.extraText);
  // The values behind On and Off are taken from the plug-in's own list, so no numbering is
  // assumed.
  if (!saveList.valueOf("On", on) || !saveList.valueOf("Off", off))
    return checkSkipped("the \"Save\" list has no On and Off");
  // The first two signal inputs carry the recording; everything else rests.
  const int32_t left = pins.signalIns[0] != record ? pins.signalIns[0] : pins.signalIns[2];
  // The third signal input steps in for whichever of the first two is Record. With Record second,
  // left is the first input and right the third, so the two can't coincide.
  const int32_t right = pins.signalIns[1] != record ? pins.signalIns[1] : pins.signalIns[2];
  constexpr int32_t kFrames = 30000;
  const std::string fileA = "validate-roundtrip-a.wav";
  const std::string fileB = "validate-roundtrip-b.wav";
  ThreadWatch watch;
  watch.mark();

  // Does nothing when the plug-in lacks the pin or the item, which makes the settings it is used
  // for optional.
  auto setList = [&pins](Se1Host& host, const char* name, const char* item) {
    const int32_t pin = pins.find(name, se1::DT_LIST);
    int32_t value = 0;
    if (pin >= 0 && parseListText(pins.all[static_cast<size_t>(pin)].extraText).valueOf(item, value))
      host.queueList(0, pin, value, host.clock(0));
  };
  auto makeHost = [&context](Se1Host& host) {
    host.setSampleRate(44100.0f);
    host.setBlockSize(256);
    host.setBaseFolder(context.folder);
    host.setLogCalls(false);
    return host.create(1) && host.openAll();
  };
  // The name is queued ahead of the save, both for the start of the same block. Save goes back to
  // Off in a block of its own, so that On has been seen before it is taken away.
  auto saveAs = [&](Se1Host& host, const std::string& name) {
    host.queueText(0, fileName, name, host.clock(0));
    host.queueList(0, save, on, host.clock(0));
    host.process(256);
    host.queueList(0, save, off, host.clock(0));
    host.process(256);
  };

  std::vector<float> expectLeft(kFrames), expectRight(kFrames);
  {
    Se1Host host(&countedMain);
    if (!makeHost(host)) return checkFailed("main made no instance: " + host.error());
    // Both settings get a block to take effect before Record rises.
    setList(host, "AutoRec", "Off");
    setList(host, "Rec Mode", "Replace");
    host.process(256);
    int32_t n = 0;
    for (int32_t i = 0; i < kFrames; ++i) {
      // The channels differ in shape, a sine of height 0.5 and a ramp from -0.375 to 0.3725, so
      // swapped or mixed channels show up. Both stay below full scale and so don't clip.
      expectLeft[i] = static_cast<float>(0.5 * std::sin(i * 0.0627));
      expectRight[i] = static_cast<float>(((i % 300) - 150) / 400.0);
    }
    while (n < kFrames) {
      const int32_t frames = std::min(256, kFrames - n);
      // Cleared first, then raised for just the frames of this call. 30000 frames are 117 blocks
      // of 256 and one of 48, and behind those 48 Record is already down.
      host.fillPin(0, record, 0.0f);
      std::fill(host.pinBuffer(0, record), host.pinBuffer(0, record) + frames, 1.0f);
      host.writePin(0, left, expectLeft.data() + n, frames);
      host.writePin(0, right, expectRight.data() + n, frames);
      host.process(frames);
      n += frames;
    }
    host.fillPin(0, record, 0.0f);
    host.fillPin(0, left, 0.0f);
    host.fillPin(0, right, 0.0f);
    // A block with Record down ends the recording before the save is asked for.
    host.process(256);
    saveAs(host, fileA);
    // The save may run on a thread of the plug-in, so the file is read only after that thread has
    // ended.
    if (!watch.waitForNew(kThreadTimeout)) return checkFailed("the save did not end within 30 s");
    host.closeAll();
  }

  AudioData saved;
  std::string error;
  const std::string pathA = context.folder + "/" + fileA;
  if (!readWav(pathA, saved, error)) return checkFailed("the saved file does not read: " + error);
  // Record was up for exactly kFrames frames, so the file must be exactly that long.
  if (saved.channels != 2 || saved.frames() != kFrames)
    return checkFailed("the saved file has " + std::to_string(saved.channels) + " channels and " +
                       std::to_string(saved.frames()) + " frames, not 2 and " + std::to_string(kFrames));
  for (int32_t i = 0; i < kFrames; ++i) {
    // Within two steps of 16 bits, whichever way the writer rounds and scales.
    const float step = 2.0f / 32767.0f;
    // Samples are interleaved: frame i has its left value at 2 * i and its right one just after.
    // The tolerance is about 0.00006.
    if (std::fabs(saved.samples[2 * static_cast<size_t>(i)] - expectLeft[i]) > step ||
        std::fabs(saved.samples[2 * static_cast<size_t>(i) + 1] - expectRight[i]) > step)
      return checkFailed("the saved file's frame " + std::to_string(i) + " is not what was recorded");
  }

  {
    // A new instance that records nothing, so what it saves has to come from the file it was told
    // to load.
    Se1Host host(&countedMain);
    if (!makeHost(host)) return checkFailed("main made no instance: " + host.error());
    host.queueText(0, fileName, fileA, host.clock(0));
    host.process(256);
    host.process(256);
    saveAs(host, fileB);
    if (!watch.waitForNew(kThreadTimeout)) return checkFailed("the save did not end within 30 s");
    host.closeAll();
  }
  std::vector<char> a, b;
  if (!readBytes(pathA, a) || !readBytes(context.folder + "/" + fileB, b))
    return checkFailed("the file saved after loading is missing");
  const std::string difference = compareSavedFiles(a, b);
  if (!difference.empty()) return checkFailed("the file saved after loading " + difference);
  const std::string threads = waitForPluginThreads(watch);
  if (!threads.empty()) return checkFailed(threads);
  return checkPassed(std::to_string(kFrames) +
                     " frames recorded and saved as recorded; loaded into a new instance and saved again: the same file, samples"
                     " within the one step that 16-bit writing after 16-bit reading may take");
}

// One module's signal-only run (nothing that touches files), as a digest.
CheckResult runThreadWorkload(const Pins& pins, const ValidateContext& context, uint64_t seed, int32_t blocks,
                              uint64_t& digest, bool yield) {
  // The outcome depends on the seed and the number of blocks, not on the thread; that is what
  // makes the digests comparable. Settings are left alone, so the modules don't meet over shared
  // files.
  BenchSettings s;
  s.voices = 2;
  s.seed = seed;
  s.longestStretch = 6000;
  Bench bench(pins, context, s);
  if (!bench.start()) return checkFailed(bench.error());
  ValidateDigest d;
  for (int32_t b = 0; b < blocks; ++b) {
    if (!bench.step(256, 0, true, nullptr, &d)) return checkFailed(bench.error());
    if (yield) std::this_thread::yield();  // so the threads' blocks interleave
  }
  bench.host().closeAll();
  // Set only when the whole run succeeded; after a failure the caller goes by the result and
  // doesn't look at the digest.
  digest = d.value();
  return checkPassed("");
}

CheckResult checkThreads(const Pins& pins, const ValidateContext& context) {
  constexpr int32_t kThreads = 4;
  const int32_t blocks = 1500 * context.scale;
  ThreadWatch watch;
  watch.mark();
  // Module t uses seed 61 + t in both rounds, so its digest alone and its digest together must be
  // equal, while the four modules play different signals. Each run makes its own bench on its own
  // thread and shares just the pins and the context, which it reads. Yielding is asked for only in
  // the round with threads.
  const CheckResult same = sameAloneAndTogether(
      kThreads,
      [&](int32_t t, uint64_t& digest, bool together) {
        return runThreadWorkload(pins, context, 61 + static_cast<uint64_t>(t), blocks, digest, together);
      },
      "module", "output");
  if (same.outcome == CheckOutcome::Fail) return same;
  const std::string left = waitForPluginThreads(watch);
  if (!left.empty()) return checkFailed(left);
  return checkPassed(std::to_string(kThreads) + " modules of 2 clones on " + std::to_string(kThreads) +
                     " threads at once, " + std::to_string(blocks) + " blocks each: the same output as one at a time");
}

}  // namespace

void validateFirstGeneration(const PluginLibrary& library, const ValidateContext& context, ValidateReport& report) {
  // Must come first, as every instance, the probe included, is made through countedMain, which
  // calls g_main. The library has to stay loaded until the last check is done.
  g_main = library.entry<se1::MainEntry>("main");
  std::unique_ptr<Pins> pins;
  {
    Se1Host probe(&countedMain);
    // g_main is tested before create(), which would otherwise call through a null pointer.
    if (g_main == nullptr || !probe.create(1)) {
      report.run("entries and records", [] { return checkFailed("main made no instance"); });
      return;
    }
    // Pins copies the descriptions, so the probe can go before the checks begin and doesn't stand
    // beside the instances they make.
    pins = std::make_unique<Pins>(probe.pins());
  }
  const Pins& p = *pins;
  // The names must be spelled as in validateCheckNames and stand in the same order, which is the
  // order promised to users. Every check makes its own instances, so one can be run without the
  // others.
  report.run("entries and records", [&] { return checkEntries(p); });
  report.run("life cycle", [&] { return checkLifeCycle(p, context); });
  report.run("block sizes 1 to 4096", [&] { return checkBlockSizes(p, context); });
  report.run("random pin changes", [&] { return checkPinChanges(p, context); });
  report.run("denormal inputs", [&] { return checkDenormals(p, context); });
  report.run("NaN and infinite inputs", [&] { return checkNonFinite(p, context); });
  report.run("no allocation in process calls", [&] { return checkAllocations(p, context); });
  report.run("save and load round trip", [&] { return checkRoundTrip(p, context); });
  report.run("instances on several threads", [&] { return checkThreads(p, context); });
}

}  // namespace plughost
