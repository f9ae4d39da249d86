// plughost validate for second-generation plug-ins (the "getModuleProperties"
// and "makeModule" exports), on the host library's Se2Host.
//
// The host delivers every event at its own time, as this generation
// requires. What a plug-in sends back is checked after every call: MIDI only
// from output MIDI pins, well formed when what came in was, and never
// stamped before the host's clock.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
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
#include "se2/Se2Host.h"

namespace plughost {

namespace {

using namespace tamsorel;

// Puts a plug-in's second-generation exports through a series of checks, each run through the
// report. validateSecondGeneration first stores the two exports in globals, because the hosts the
// checks build are made from them. checkEntries drives Se2Host directly and compares records and
// answers; the other checks drive a Bench2, which owns one host and one seeded random stream. A
// bench needs start, then its step calls, then close, and a false answer leaves its reason in
// error(). Each step sends events, processes one block, then checks the MIDI that came back and
// clears the log, so the next look sees only new messages.
constexpr auto kThreadTimeout = std::chrono::seconds(30);

// ---- The plug-in's exports, wrapped ---------------------------------------------
//
// As for the first generation: the host's answers keep logs and allocate, so
// every object gets a callback that pauses the allocation count around them.

se2::GetModulePropertiesEntry g_getModuleProperties = nullptr;
se2::MakeModuleEntry g_makeModule = nullptr;
// One slot for all objects: the callback handed to the latest countedMakeModule call answers for
// every one of them. It is atomic because benches on several threads store and load it at the same
// time.
std::atomic<se2::HostCallback> g_hostCallback{nullptr};

// [any thread the plug-in calls from]
intptr_t pausedCallback(se2::ModuleRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                        float opt) {
  // The pause lasts until this function returns, so it covers the host's whole answer, and
  // counting goes on once the plug-in has control again.
  PauseAllocationCounting pause;
  return g_hostCallback.load()(record, opcode, index, value, ptr, opt);
}

// Has the signature of the real export, so Se2Host can use it in its place. The host's callback is
// stored before the plug-in is called, because a plug-in may call back while it is still making
// its object; with the two lines swapped, that call would go through a null pointer or an older
// callback.
void* countedMakeModule(int32_t index, int32_t type, se2::HostCallback callback, int32_t hostHandle) {
  g_hostCallback.store(callback);
  return g_makeModule(index, type, &pausedCallback, hostHandle);
}

// ---- A module under test -------------------------------------------------------------

bool takesValues(const Se2PinInfo& pin) {
  return pin.direction == se2::DR_IN && pin.datatype != se2::DT_MIDI && pin.datatype != se2::DT_FSAMPLE;
}

std::string describe(const Se2PinInfo& pin) { return "pin " + std::to_string(pin.index) + " \"" + pin.name + "\""; }

// A MIDI message a keyboard or sequencer sends, packed.
uint32_t plausibleMidi(ValidateRandom& random) {
  const uint32_t channel = static_cast<uint32_t>(random.below(16));
  const uint32_t a = static_cast<uint32_t>(random.below(128));
  const uint32_t b = static_cast<uint32_t>(random.below(128));
  switch (random.below(6)) {
    case 0: return 0x90u | channel | a << 8 | b << 16;
    // b is left out here and in case 4, but it has been drawn all the same, so every channel
    // message uses up the same number of random draws.
    case 1: return 0x80u | channel | a << 8;
    case 2: return 0xB0u | channel | a << 8 | b << 16;
    case 3: return 0xE0u | channel | a << 8 | b << 16;
    case 4: return 0xC0u | channel | a << 8;
    default: {
      static const uint32_t system[] = {0xF8u, 0xFAu, 0xFCu, 0xFEu, 0xFFu};
      return system[random.below(5)];
    }
  }
}

// What one bench is made of. The same settings give the same sequence of random choices, which is
// what lets checkThreads compare two runs.
struct Bench2Settings {
  // Zero and negative counts are allowed; they make a bench that sends no defaults and changes no
  // settings.
  int32_t pinCount = 7;
  int32_t blockSize = 256;
  SignalLevel level = SignalLevel::Normal;
  uint64_t seed = 1;
};

// Drives one module object with random but repeatable input and judges what it sends. It is used
// from one thread at a time; checkThreads gives every thread a bench of its own.
class Bench2 {
 public:
  explicit Bench2(const Bench2Settings& settings)
      : m_host(g_getModuleProperties, &countedMakeModule), m_settings(settings), m_random(settings.seed) {
    // Pin count and block size are set before start() creates the object, so they are in place
    // from the plug-in's first call.
    m_host.setPinCount(settings.pinCount);
    m_host.setBlockSize(settings.blockSize);
    m_host.setLogCalls(false);
  }

  // Creates and opens the object, then sorts its pins by the part they play in step(). It is meant
  // to be called once, since a second call would append the pins to the lists again.
  bool start() {
    if (!m_host.create()) {
      m_error = "makeModule made no object: " + m_host.error();
      return false;
    }
    m_host.open();
    // The table is copied after open() and is not refreshed later, so the indices used by
    // change(), step() and checkSent() refer to the pins as they were at this point.
    m_pins = m_host.pins();
    for (const Se2PinInfo& p : m_pins) {
      if (p.datatype == se2::DT_FSAMPLE && p.direction == se2::DR_IN) {
        m_signalIns.push_back(p.index);
        // Every signal input gets its own stream, seeded from the bench seed and the pin: seed 41
        // and pin 3 give 4103. Stretches last from 64 up to 4000 samples, so one may run across
        // many blocks.
        m_signals.emplace_back(m_settings.seed * 100 + static_cast<uint64_t>(p.index), m_settings.level, 4000);
      }
      if (p.datatype == se2::DT_FSAMPLE && p.direction == se2::DR_OUT) m_signalOuts.push_back(p.index);
      // Without pins in the count this list stays empty, and step() then makes no changes.
      if (takesValues(p) && m_settings.pinCount > 0) m_settingPins.push_back(p.index);
      if (p.midiInput >= 0) ++m_midiInputs;
    }
    // Buffers are made before the count starts.
    for (const Se2PinInfo& p : m_pins) {
      if (p.datatype == se2::DT_FSAMPLE) m_host.pinBuffer(p.index);
    }
    if (m_settings.pinCount > 0) m_host.sendDefaults();
    // Messages sent during creation, opening and the defaults are held to the same rules as later
    // ones, and the log is emptied before the first step.
    return checkSent();
  }

  Se2Host& host() { return m_host; }
  const std::string& error() const { return m_error; }
  const std::vector<Se2PinInfo>& pins() const { return m_pins; }
  const std::vector<int32_t>& settingPins() const { return m_settingPins; }

  // A setting's new value written into its variable, then its status event
  // at the clock. kind Hostile: a value past its list.
  void change(int32_t pin, bool hostile, int64_t* allocations = nullptr) {
    const Se2PinInfo& info = m_pins[static_cast<size_t>(pin)];
    if (info.variable != nullptr && info.datatype == se2::DT_LIST) {
      int16_t value = 0;
      if (hostile) {
        static const int16_t past[] = {-1, -2, 99, 32767, -32768, 17};
        value = past[m_random.below(6)];
      } else {
        // The list text is parsed outside count(), so the memory this takes is not charged to the
        // plug-in.
        const ListText list = parseListText(info.listText);
        if (list.isRange) {
          // The variable is 16 bits wide, so the upper end is cut to 32767 before drawing; a range
          // reaching 100000 is drawn from as if it ended at 32767. A list with neither range nor
          // items leaves the value 0.
          value = static_cast<int16_t>(m_random.between(list.rangeMin, std::min(list.rangeMax, 32767)));
        } else if (!list.items.empty()) {
          value = static_cast<int16_t>(list.items[static_cast<size_t>(m_random.below(static_cast<int32_t>(list.items.size())))].value);
        }
      }
      *static_cast<int16_t*>(info.variable) = value;
    } else if (info.variable != nullptr && info.datatype == se2::DT_FLOAT) {
      *static_cast<float*>(info.variable) = pickValue(hostile ? SignalLevel::Hostile : m_settings.level, m_random);
    }
    // The variable is written before the event goes out, so a plug-in that reads it while handling
    // the event finds the new value.
    se2::Event event{};
    event.time_stamp = m_host.clock();
    event.type = se2::ET_PIN_STATUS;
    // The status is drawn at random and has no tie to whether the value really changed; a pin may
    // be told it is streaming while its value stands still.
    event.param1 = m_random.between(se2::ST_STATIC, se2::ST_STREAMING);
    event.param3 = pin;
    count(allocations, [&] { m_host.deliver(event); });
  }

  // A message on a MIDI input at the clock; malformed words when hostile.
  void midi(bool hostile, int64_t* allocations = nullptr) {
    // Returning before any draw leaves the random stream untouched for a module without MIDI
    // inputs.
    if (m_midiInputs == 0) return;
    const int32_t input = m_random.below(m_midiInputs);
    // A hostile message is any 32-bit word, so it can lack the status bit, carry a filled top
    // byte, or be well formed by chance.
    const uint32_t message = hostile ? m_random.next() : plausibleMidi(m_random);
    // Once a hostile word has gone in, the flag stays false for the rest of the bench's life: a
    // plug-in may pass such a word on in any later block, and checkSent must not blame it for
    // that.
    m_wellFormed = m_wellFormed && !hostile;
    count(allocations, [&] { m_host.sendMidi(input, message, m_host.clock()); });
  }

  // One block: settings and MIDI at random, new signal values, a process
  // call, and what came back checked.
  bool step(double changeChance, bool hostile, int64_t* allocations = nullptr, ValidateDigest* digest = nullptr) {
    const int32_t frames = m_settings.blockSize;
    if (!m_settingPins.empty() && m_random.chance(changeChance))
      change(m_settingPins[static_cast<size_t>(m_random.below(static_cast<int32_t>(m_settingPins.size())))], hostile,
             allocations);
    // Sends none to three messages. In a hostile run each has an even chance of being malformed,
    // so sound and broken words come mixed.
    for (int32_t n = m_random.below(4); n > 0; --n) midi(hostile && m_random.chance(0.5), allocations);
    for (size_t k = 0; k < m_signalIns.size(); ++k) m_signals[k].fill(m_host.pinBuffer(m_signalIns[k]), frames);
    bool processed = false;
    count(allocations, [&] { processed = m_host.process(frames); });
    if (!processed) {
      m_error = "the host could not make a process call";
      return false;
    }
    // With NaN and infinity going in, a non-finite output is no fault of the plug-in, so the
    // outputs are examined at the other levels alone.
    if (m_settings.level != SignalLevel::Hostile) {
      for (int32_t pin : m_signalOuts) {
        const int32_t bad = firstNonFinite(m_host.pinBuffer(pin), frames);
        if (bad >= 0) {
          m_error = describe(m_pins[static_cast<size_t>(pin)]) + " is not finite";
          return false;
        }
      }
    }
    // This must come before checkSent(), which clears the log. Message and time stamp both enter
    // the digest, so the same notes at other times give another digest.
    if (digest != nullptr) {
      for (const Se2MidiMessage& m : m_host.midiSent()) {
        digest->add(&m.message, sizeof m.message);
        digest->add(&m.timeStamp, sizeof m.timeStamp);
      }
    }
    return checkSent();
  }

  bool close() {
    if (!m_host.close()) {
      m_error = "MD_CLOSE did not answer 1";
      return false;
    }
    return true;
  }

 private:
  // Runs the call and adds its allocations to the total; a null pointer means nobody is counting
  // and the call runs plain. The count is kept tight around the host call so the bench's own
  // vectors and strings stay out of it.
  template <typename Call>
  static void count(int64_t* allocations, Call call) {
    if (allocations == nullptr) {
      call();
      return;
    }
    beginAllocationCount();
    call();
    *allocations += endAllocationCount();
  }

  // What the plug-in sent since the last look.
  bool checkSent() {
    for (const Se2MidiMessage& m : m_host.midiSent()) {
      // The range test comes first, because the pin number is the plug-in's own and would
      // otherwise index past m_pins.
      const bool fromOutput = m.pin >= 0 && static_cast<size_t>(m.pin) < m_pins.size() &&
                              m_pins[static_cast<size_t>(m.pin)].direction == se2::DR_OUT &&
                              m_pins[static_cast<size_t>(m.pin)].datatype == se2::DT_MIDI;
      if (!fromOutput) {
        m_error = "MIDI sent from pin " + std::to_string(m.pin) + ", which is no MIDI output";
        return false;
      }
      // The difference is judged as a signed 32-bit number, so the test holds when the sample
      // clock wraps. A stamp of 5 at clock 0xFFFFFFF0 is 21 samples ahead and passes; a stamp of
      // 90 at clock 100 gives -10 and fails.
      if (static_cast<int32_t>(m.timeStamp - m.hostClock) < 0) {
        m_error = "MIDI stamped " + std::to_string(m.timeStamp) + " sent at clock " + std::to_string(m.hostClock);
        return false;
      }
      // A well-formed word has bit 7 set in its low byte and nothing in its top byte, so 0x643C92
      // passes and 0x643C12 does not.
      if (m_wellFormed && ((m.message & 0x80u) == 0 || (m.message >> 24) != 0)) {
        m_error = "a malformed MIDI word sent although only messages came in";
        return false;
      }
    }
    m_host.clearLog();
    return true;
  }

  Se2Host m_host;
  Bench2Settings m_settings;
  ValidateRandom m_random;
  // Position equals pin number; change() and checkSent() index it that way.
  std::vector<Se2PinInfo> m_pins;
  std::vector<int32_t> m_signalIns, m_signalOuts, m_settingPins;
  // Runs parallel to m_signalIns: entry k feeds the pin in m_signalIns[k].
  std::vector<Signal> m_signals;
  // midi() draws an input number from 0 up to one less than this.
  int32_t m_midiInputs = 0;
  bool m_wellFormed = true;
  std::string m_error;
};

// Answers an empty text when the threads have ended and the failure text otherwise. The 30 s in
// the text repeats kThreadTimeout, so the two are changed together.
std::string waitForPluginThreads(ThreadWatch& watch) {
  return watch.waitForNew(kThreadTimeout) ? std::string() : "a thread the plug-in started did not end within 30 s";
}

// ---- The checks ----------------------------------------------------------------------

CheckResult checkEntries() {
  se2::ModuleProperties props;
  // The record is filled with a pattern instead of zeros, so a plug-in that writes zero where it
  // should write nothing is noticed too.
  std::memset(&props, 0x5A, sizeof props);
  const se2::ModuleProperties untouched = props;
  if (g_getModuleProperties(0, &props) != 1 || props.name == nullptr || props.id == nullptr || props.about == nullptr)
    return checkFailed("getModuleProperties(0) does not describe a module");
  if (props.unused1 != untouched.unused1 || props.unused2 != untouched.unused2)
    return checkFailed("getModuleProperties writes the words at 12 and 16");
  // One module per plug-in is expected: for any of these indices the answer must be 0 and not a
  // byte of the record may change.
  for (int32_t index : {1, -1, 1000}) {
    se2::ModuleProperties other = untouched;
    if (g_getModuleProperties(index, &other) != 0 || std::memcmp(&other, &untouched, sizeof other) != 0)
      return checkFailed("getModuleProperties(" + std::to_string(index) + ") answers or writes");
  }
  Se2Host host(g_getModuleProperties, &countedMakeModule);
  // Pairs of index and type that must give no object; create() below stands for the pair (0, 1),
  // which must give one.
  const std::pair<int32_t, int32_t> nothing[] = {{1, 1}, {0, 0}, {0, 3}, {-1, 1}, {0, -1}};
  for (const auto& args : nothing) {
    if (host.makeModule(args.first, args.second, 1) != nullptr)
      return checkFailed("makeModule(" + std::to_string(args.first) + ", " + std::to_string(args.second) +
                         ") makes something");
  }
  // Set before create(), because the handle is passed in when the object is made; the record must
  // then carry the same 12345.
  host.setHostHandle(12345);
  if (!host.create()) return checkFailed("makeModule(0, 1) made no object: " + host.error());
  const se2::ModuleRecord* r = host.record();
  if (r->magic != se2::MODULE_MAGIC || r->version != se2::RECORD_VERSION || r->host_handle != 12345 ||
      r->object == nullptr || r->dispatcher == nullptr || r->process == nullptr || r->event == nullptr ||
      r->reserved1 != 0 || r->reserved2[0] != 0 || r->reserved2[1] != 0 || r->reserved2[2] != 0 ||
      r->reserved2[3] != 0)
    return checkFailed("the module record's fields are not as the interface has them");

  const std::vector<Se2PinInfo>& table = host.descriptions();
  for (const Se2PinInfo& p : table) {
    if (p.name.empty()) return checkFailed("pin description " + std::to_string(p.index) + " has no name");
    if (p.direction != se2::DR_IN && p.direction != se2::DR_OUT)
      return checkFailed(describe(p) + " has direction " + std::to_string(p.direction));
    // Leaves the codes 0, 1, 2, 4, 5, 6 and 8 as valid.
    if (p.datatype < 0 || p.datatype > 8 || p.datatype == 3 || p.datatype == 7)
      return checkFailed(describe(p) + " has data type " + std::to_string(p.datatype));
    // A pin stored with the patch passes if it is private, an output, or marked for communication
    // with the user interface.
    if ((p.flags & se2::IO_PATCH_STORE) != 0 && (p.flags & se2::IO_PRIVATE) == 0 && p.direction != se2::DR_OUT &&
        (p.flags & se2::IO_UI_COMMUNICATION) == 0)
      return checkFailed(describe(p) + " is stored with the patch but is a public input");
    // With five descriptions, just the one with index 4 may carry this flag.
    if ((p.flags & se2::IO_REPEAT_LAST) != 0 && static_cast<size_t>(p.index) + 1 != table.size())
      return checkFailed(describe(p) + " repeats but is not the last description");
    if (p.datatype == se2::DT_LIST && p.direction == se2::DR_IN && p.hasDefault) {
      int32_t value = 0;
      const ListText list = parseListText(p.listText);
      // The default may be a number or the text of an item. It is read as a number first and
      // looked up by text when that fails; either way the resulting value must be in the list.
      if ((!parseListNumber(p.defaultText, value) && !list.valueOf(p.defaultText, value)) || !list.contains(value))
        return checkFailed(describe(p) + ": the default \"" + p.defaultText + "\" is not in its list");
    }
  }
  const int32_t count = static_cast<int32_t>(table.size());
  // The first index past the table is count itself, so it is tried along with -1 and the largest
  // integer to catch tests that are off by one or miss negative numbers.
  for (int32_t index : {-1, count, count + 1, INT32_MAX}) {
    se2::PinProperties record;
    if (host.queryPin(index, record) != 0) return checkFailed("a pin description past the table, " + std::to_string(index));
  }
  se2::ProcessInfo* info = host.processInfo();
  if (info == nullptr || info->one != 1 || info->size != static_cast<int32_t>(sizeof(se2::ProcessRecord)) ||
      info->record == nullptr || info->record->function != host.record()->process || info->reserved != 0)
    return checkFailed("MD_PROCESS_INFO does not name the object's process function");
  // The host may hold on to this address, so a second query must give the same one and not a fresh
  // or moved record.
  if (host.processInfo() != info) return checkFailed("MD_PROCESS_INFO answers another address the second time");
  for (int32_t opcode : {4, 5, 9, 11, 14, 255, -1}) {
    // Sixteen zero words give the plug-in a real place to write, should it take one of these
    // opcodes for something that fills a record.
    int32_t record[16] = {};
    if (host.dispatch(opcode, 1, 1, record) != 0) return checkFailed("opcode " + std::to_string(opcode) + " answers");
  }
  host.open();
  if (host.dispatch(se2::MD_RESUME, 0) != 0 || host.dispatch(se2::MD_RESUME, 3) != 0)
    return checkFailed("MD_RESUME answers");

  se2::GuiRecord* gui = host.createGui();
  // A GUI object is optional: null skips this part and is left out of the passing text.
  if (gui != nullptr) {
    if (gui->magic != se2::GUI_MAGIC || gui->version != se2::RECORD_VERSION || gui->object == nullptr ||
        gui->dispatcher == nullptr)
      return checkFailed("the GUI record's fields are not as the interface has them");
    int32_t scratch[16] = {};
    // Opcode 1 is missing here because it must answer 1 and is tested below. Opcode 10 may answer
    // 0 or 1; the rest must answer 0.
    for (int32_t opcode : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, -1}) {
      const intptr_t answer = host.guiDispatch(gui, opcode, 1, 1, scratch);
      if (answer != 0 && !(opcode == 10 && answer == 1))
        return checkFailed("GUI opcode " + std::to_string(opcode) + " answers " + std::to_string(answer));
    }
    if (host.guiDispatch(gui, 1) != 1) return checkFailed("GUI opcode 1 does not answer 1");
  }
  if (!host.close()) return checkFailed("MD_CLOSE does not answer 1");
  return checkPassed("exports, module record, " + std::to_string(count) + " pin descriptions, process information, " +
                     (gui != nullptr ? "GUI object, " : "") + "close");
}

CheckResult checkLifeCycle(const ValidateContext& context) {
  ThreadWatch watch;
  // Marked before the first object is made, so threads started by any of them count as new in the
  // wait at the end.
  watch.mark();
  static const int32_t counts[] = {0, 1, 3, 4, 5, 7, 16, 64, -1};
  const int32_t rounds = 100 * context.scale;
  for (int32_t i = 0; i < rounds; ++i) {
    Bench2Settings s;
    // Walks through the nine counts in turn: round 8 takes -1 and round 9 starts again at 0. With
    // a scale of 1, every count gets at least eleven objects.
    s.pinCount = counts[i % 9];
    s.seed = static_cast<uint64_t>(i) + 1;
    Bench2 bench(s);
    if (!bench.start()) return checkFailed("pin count " + std::to_string(s.pinCount) + ": " + bench.error());
    for (int32_t b = 0; b < 3; ++b) {
      if (!bench.step(0.5, false)) return checkFailed("pin count " + std::to_string(s.pinCount) + ": " + bench.error());
    }
    if (!bench.close()) return checkFailed(bench.error());
  }
  // Several alive at once, with GUI objects, closed in another order.
  std::vector<std::unique_ptr<Bench2>> alive;
  for (int32_t i = 0; i < 8; ++i) {
    Bench2Settings s;
    // Pin counts 4 to 11, so the neighbours alive together differ in size and state shared between
    // objects is more likely to show.
    s.pinCount = 4 + i;
    s.seed = 100 + static_cast<uint64_t>(i);
    alive.push_back(std::make_unique<Bench2>(s));
    if (!alive.back()->start()) return checkFailed(alive.back()->error());
    alive.back()->host().createGui();  // closed with its host; a plug-in may have none
  }
  for (int32_t b = 0; b < 10; ++b) {
    for (auto& bench : alive) {
      if (!bench->step(0.3, false)) return checkFailed(bench->error());
    }
  }
  // Names every index from 0 to 7 once, in neither creation nor reverse order, so no object can
  // count on its neighbours closing first or last.
  for (size_t k : {3u, 0u, 7u, 1u, 6u, 2u, 5u, 4u}) {
    if (!alive[k]->close()) return checkFailed(alive[k]->error());
  }
  // The hosts are destroyed before the wait, so a thread that ends with its object is not reported
  // as left over.
  alive.clear();
  const std::string threads = waitForPluginThreads(watch);
  if (!threads.empty()) return checkFailed(threads);
  return checkPassed(std::to_string(rounds) + " objects made with pin counts from -1 to 64, opened, run and closed; 8 alive at once, with GUI objects, closed out of order");
}

CheckResult checkBlockSizes(const ValidateContext& context) {
  static const int32_t sizes[] = {1, 2, 3, 7, 16, 31, 64, 127, 128, 255, 256, 257, 511, 1000, 1024, 2047, 3001, 4096};
  int64_t calls = 0;
  for (int32_t size : sizes) {
    Bench2Settings s;
    s.blockSize = size;
    s.seed = static_cast<uint64_t>(size);
    Bench2 bench(s);
    if (!bench.start()) return checkFailed(bench.error());
    // Aims at about 20000 samples per size, with at least 20 blocks. Size 1 runs 20000 blocks, 256
    // runs 78, and 4096 would give 4 and is raised to 20, each times the scale.
    const int32_t blocks = std::max(20, 20000 / size) * context.scale;
    for (int32_t b = 0; b < blocks; ++b) {
      if (!bench.step(0.1, false)) return checkFailed("block size " + std::to_string(size) + ": " + bench.error());
    }
    calls += blocks;
    if (!bench.close()) return checkFailed(bench.error());
  }
  return checkPassed(std::to_string(std::size(sizes)) + " block sizes, " + std::to_string(calls) + " process calls");
}

CheckResult checkPinChanges(const ValidateContext& context) {
  Bench2Settings s;
  s.pinCount = 9;
  s.seed = 21;
  Bench2 bench(s);
  if (!bench.start()) return checkFailed(bench.error());
  const int32_t blocks = 4000 * context.scale;
  for (int32_t b = 0; b < blocks; ++b) {
    if (!bench.step(0.6, false)) return checkFailed(bench.error());
  }
  if (!bench.close()) return checkFailed(bench.error());
  return checkPassed(std::to_string(blocks) + " blocks with list changes and MIDI on every input; what came back well formed and in time");
}

// The level reaches both signal buffers and float settings. step() still examines the outputs
// here, which is where the promise of finite outputs in the passing text comes from.
CheckResult checkDenormals(const ValidateContext& context) {
  Bench2Settings s;
  s.level = SignalLevel::Denormal;
  Bench2 bench(s);
  if (!bench.start()) return checkFailed(bench.error());
  bool any = false;
  // The pin table is filled by start(), so whether there is anything to test is known only after
  // the object exists; the skipping path therefore closes it again.
  for (const Se2PinInfo& p : bench.pins()) {
    if (p.direction == se2::DR_IN && (p.datatype == se2::DT_FSAMPLE || p.datatype == se2::DT_FLOAT)) any = true;
  }
  if (!any) {
    bench.close();
    return checkSkipped("no signal or float inputs");
  }
  const int32_t blocks = 2000 * context.scale;
  for (int32_t b = 0; b < blocks; ++b) {
    if (!bench.step(0.2, false)) return checkFailed(bench.error());
  }
  if (!bench.close()) return checkFailed(bench.error());
  return checkPassed(std::to_string(blocks) + " blocks of denormal inputs, outputs finite");
}

// Passing means that every call returned, the MIDI came from output pins and in time, and close
// still answered 1. Output values are not judged at this level.
CheckResult checkNonFinite(const ValidateContext& context) {
  Bench2Settings s;
  s.level = SignalLevel::Hostile;
  s.pinCount = 8;
  s.seed = 41;
  Bench2 bench(s);
  if (!bench.start()) return checkFailed(bench.error());
  const int32_t blocks = 4000 * context.scale;
  for (int32_t b = 0; b < blocks; ++b) {
    if (!bench.step(0.5, true)) return checkFailed(bench.error());
  }
  if (!bench.close()) return checkFailed(bench.error());
  return checkPassed(std::to_string(blocks) +
                     " blocks of settings past their lists, malformed MIDI words and non-finite signals: no crash");
}

CheckResult checkAllocations(const ValidateContext& context) {
  if (!allocationCountingAvailable()) return checkSkipped("not available on this platform");
  Bench2Settings s;
  s.seed = 51;
  Bench2 bench(s);
  if (!bench.start()) return checkFailed(bench.error());
  int64_t allocations = 0;
  const int32_t blocks = 4000 * context.scale;
  for (int32_t b = 0; b < blocks; ++b) {
    // A change chance of 0.0 keeps setting changes out of this loop, so the total covers MIDI
    // events and process calls. It is never reset, because the first count above zero ends the
    // check.
    if (!bench.step(0.0, false, &allocations)) return checkFailed(bench.error());
    if (allocations > 0) return checkFailed("an event or process call allocated or freed memory");
  }
  std::vector<std::string> allocating;
  // Setting changes are measured pin by pin, four each. Memory used there does not fail the check;
  // the pins are named in the passing text.
  for (int32_t pin : bench.settingPins()) {
    int64_t inChange = 0;
    for (int32_t k = 0; k < 4; ++k) bench.change(pin, false, &inChange);
    if (inChange > 0) allocating.push_back(bench.pins()[static_cast<size_t>(pin)].name);
  }
  if (!bench.close()) return checkFailed(bench.error());
  std::string detail = std::to_string(blocks) + " blocks of MIDI and process calls allocated and freed nothing";
  if (!allocating.empty()) {
    detail += "; changes of ";
    for (size_t i = 0; i < allocating.size(); ++i) detail += (i == 0 ? "\"" : ", \"") + allocating[i] + "\"";
    detail += " did";
  }
  return checkPassed(detail);
}

// One thread's share of checkThreads. The digest is written only when the whole run succeeds, so a
// failing run leaves the caller's value alone.
CheckResult runThreadWorkload(uint64_t seed, int32_t blocks, uint64_t& digest, bool yield) {
  Bench2Settings s;
  s.pinCount = 8;
  s.seed = seed;
  Bench2 bench(s);
  if (!bench.start()) return checkFailed(bench.error());
  ValidateDigest d;
  for (int32_t b = 0; b < blocks; ++b) {
    if (!bench.step(0.3, false, nullptr, &d)) return checkFailed(bench.error());
    if (yield) std::this_thread::yield();  // so the threads' blocks interleave
  }
  if (!bench.close()) return checkFailed(bench.error());
  digest = d.value();
  return checkPassed("");
}

CheckResult checkThreads(const ValidateContext& context) {
  constexpr int32_t kThreads = 4;
  const int32_t blocks = 3000 * context.scale;
  // Each thread index has its own seed, 71 to 74, and keeps it whether it runs alone or with the
  // others. The digests must agree, so a difference points to state shared between objects.
  const CheckResult same = sameAloneAndTogether(
      kThreads,
      [&](int32_t t, uint64_t& digest, bool together) {
        return runThreadWorkload(71 + static_cast<uint64_t>(t), blocks, digest, together);
      },
      "object", "MIDI");
  // Any other outcome is replaced by a text that gives the amount of work done.
  if (same.outcome == CheckOutcome::Fail) return same;
  return checkPassed(std::to_string(kThreads) + " objects on " + std::to_string(kThreads) + " threads at once, " +
                     std::to_string(blocks) + " blocks each: the same MIDI as one at a time");
}

}  // namespace

// The library must stay loaded for the whole run, since the stored entries point into it. The
// globals are written here before any check starts and only read afterwards, so the worker threads
// need no lock for them.
void validateSecondGeneration(const PluginLibrary& library, const ValidateContext& context, ValidateReport& report) {
  g_getModuleProperties = library.entry<se2::GetModulePropertiesEntry>("getModuleProperties");
  g_makeModule = library.entry<se2::MakeModuleEntry>("makeModule");
  if (g_getModuleProperties == nullptr || g_makeModule == nullptr) {
    // Without both exports no check could make a host, so one failed entry stands for the whole
    // series.
    report.run("entries and records", [] { return checkFailed("getModuleProperties or makeModule is missing"); });
    return;
  }
  report.run("entries and records", [] { return checkEntries(); });
  report.run("life cycle", [&] { return checkLifeCycle(context); });
  report.run("block sizes 1 to 4096", [&] { return checkBlockSizes(context); });
  report.run("random pin changes", [&] { return checkPinChanges(context); });
  report.run("denormal inputs", [&] { return checkDenormals(context); });
  report.run("NaN and infinite inputs", [&] { return checkNonFinite(context); });
  report.run("no allocation in process calls", [&] { return checkAllocations(context); });
  // Reported as skipped instead of being left out, so the reader sees that the check was
  // considered.
  report.run("save and load round trip", [] { return checkSkipped("this interface generation has no file pins"); });
  report.run("instances on several threads", [&] { return checkThreads(context); });
}

}  // namespace plughost
