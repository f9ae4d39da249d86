// PluginRig for second-generation plug-ins, on the host library's Se2Host.
//
// In this generation the host keeps the events and calls the module's event
// entry at each event's own time, so a block is processed in pieces that
// end at the events, which are delivered in between. Each voice is one
// object with a host of its own; the generation has no notion of a first
// clone.
#include <algorithm>
#include <mutex>

#include "render/PluginRig.h"
#include "render/TraceLines.h"
#include "se2/Se2Host.h"

namespace plughost {

using namespace tamsorel;

namespace {

// One queued event of any kind; `kind` decides which of the fields below the pin mean something
// when deliver() reads them.
struct Pending {
  enum Kind { Status, List, Float, Bool, Midi } kind = Status;
  uint32_t stamp = 0;
  int32_t pin = 0;
  int32_t value = 0;   // status, list item, bool, or MIDI input
  float number = 0.0f;
  uint32_t message = 0;
};

// This generation yields only Out and In; whatever is not an output counts as an input.
PinDescription describePin(const Se2PinInfo& info) {
  PinDescription p;
  p.index = info.index;
  p.name = info.name;
  p.direction = info.direction == se2::DR_OUT ? PinDirection::Out : PinDirection::In;
  p.datatype = info.datatype;
  p.hasDefault = info.hasDefault;
  p.defaultText = info.defaultText;
  p.hasList = info.hasList;
  p.listText = info.listText;
  p.flags = info.flags;
  return p;
}

// The queue methods only store events per voice; process() sorts them, runs the module up to each
// one's time and hands it over through deliver(). The mutex covers the counts and the trace
// function but not the voices or their queues, so queueing and processing belong on one thread.
class Se2Rig : public PluginRig {
 public:
  explicit Se2Rig(const PluginLibrary& library) : m_library(library) {}
  // Closes voices while all members still exist, since closing may lead to observe(), which needs
  // the mutex and the counts. A voice closed earlier is skipped, so an explicit finish()
  // beforehand does no harm.
  ~Se2Rig() override { finish(); }

  bool describe(std::string& error) {
    Se2Host probe(m_library);
    if (!probe.create()) {
      error = probe.error();
      return false;
    }
    m_description.generation = InterfaceGeneration::Second;
    m_description.path = m_library.path();
    m_description.exports = {"getModuleProperties", "makeModule"};
    m_description.hasIdentity = probe.hasModuleProperties();
    m_description.name = probe.name();
    m_description.id = probe.id();
    m_description.about = probe.about();
    m_description.flags = probe.moduleFlags();
    const std::vector<Se2PinInfo> pins = probe.pins();
    for (const Se2PinInfo& info : pins) m_description.pins.described.push_back(describePin(info));
    const auto& d = probe.descriptions();
    // The flag is taken from the last entry of the module's own descriptions, and only if that
    // entry takes a pin.
    m_description.pins.lastRepeats =
        !pins.empty() && !d.empty() && d.back().takesPin && (d.back().flags & se2::IO_REPEAT_LAST) != 0;
    probe.close();
    return true;
  }

  const PluginDescription& description() const override { return m_description; }

  bool start(const RigSettings& s, std::string& error) override {
    // Sized once, before any voice is set up, so the references taken below stay valid.
    m_voices.resize(static_cast<size_t>(s.voices));
    for (int32_t v = 0; v < s.voices; ++v) {
      Voice& voice = m_voices[static_cast<size_t>(v)];
      voice.host = std::make_unique<Se2Host>(m_library);
      voice.host->setSampleRate(static_cast<float>(s.sampleRate));
      voice.host->setBlockSize(s.blockSize);
      voice.host->setLogCalls(false);
      // Handles start at 1, so voice 0 gets 1 and no voice has a zero handle.
      voice.host->setHostHandle(v + 1);
      if (s.pinCount > 0) voice.host->setPinCount(s.pinCount);
      // Captures the voice number by value, because the loop variable is gone by the time the
      // plug-in calls.
      voice.host->setCallObserver([this, v](const Se2HostCall& call) { observe(v, call); });
      if (!voice.host->create()) {
        error = voice.host->error();
        return false;
      }
      // Read after create(), once the module exists; deliver() later writes values through the
      // variable pointers kept here.
      voice.pins = voice.host->pins();
    }
    // Every voice is created before the first one opens. Defaults follow each opening directly, so
    // a voice has its own before the next opens. A voice left out of openOrder stays unopened.
    for (int32_t v : s.openOrder) {
      Se2Host& host = *m_voices[static_cast<size_t>(v)].host;
      if (!host.open() || !host.sendDefaults()) {
        error = "voice " + std::to_string(v) + " did not open";
        return false;
      }
    }
    return true;
  }

  void setTrace(std::function<void(const std::string&)> trace) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_trace = std::move(trace);
  }

  float* pinBuffer(int32_t voice, int32_t pin) override { return m_voices[static_cast<size_t>(voice)].host->pinBuffer(pin); }

  // True means stored, not delivered: the module hears of it in process().
  bool queueSignalStatus(int32_t voice, int32_t pin, int32_t status, uint32_t stamp) override {
    Pending p;
    p.kind = Pending::Status;
    p.stamp = stamp;
    p.pin = pin;
    p.value = status;
    return push(voice, p);
  }

  // An unsupported datatype returns before push(), so nothing half filled gets into the queue.
  bool queueChange(int32_t voice, const ValueChange& c, uint32_t stamp) override {
    Pending p;
    p.stamp = stamp;
    p.pin = c.pin;
    switch (c.datatype) {
      case PIN_LIST: p.kind = Pending::List; p.value = c.item; break;
      case PIN_FLOAT: p.kind = Pending::Float; p.number = c.number; break;
      case PIN_BOOL: p.kind = Pending::Bool; p.value = c.item; break;
      default: return false;  // no text pins in this generation's pin storage
    }
    return push(voice, p);
  }

  bool queueMidi(int32_t voice, int32_t pin, int32_t input, uint32_t message, uint32_t stamp) override {
    Pending p;
    p.kind = Pending::Midi;
    p.stamp = stamp;
    p.pin = pin;
    p.value = input;
    p.message = message;
    return push(voice, p);
  }

  bool isAsleep(int32_t voice) const override { return m_voices[static_cast<size_t>(voice)].asleep; }
  void wake(int32_t voice) override { m_voices[static_cast<size_t>(voice)].asleep = false; }

  // Each voice goes through the whole block before the next one starts. With the clock at 1000, 64
  // frames and an event at 1020, the voice runs 20 frames at offset 0, gets the event, then runs
  // 44 frames at offset 20. The sort is stable, so events with the same stamp arrive in the order
  // they were queued.
  bool process(int32_t frames) override {
    for (size_t v = 0; v < m_voices.size(); ++v) {
      Voice& voice = m_voices[v];
      Se2Host& host = *voice.host;
      const uint32_t end = host.clock() + static_cast<uint32_t>(frames);
      // Events stamped at or after `end` wait for a later block.
      std::stable_sort(voice.pending.begin(), voice.pending.end(),
                       [](const Pending& a, const Pending& b) { return a.stamp < b.stamp; });
      size_t taken = 0;
      int32_t offset = 0;
      for (; taken < voice.pending.size() && voice.pending[taken].stamp < end; ++taken) {
        const Pending& p = voice.pending[taken];
        // An event stamped in the past is delivered now: stamp 990 at clock 1000 becomes 1000.
        // This also keeps the piece length below from going negative.
        const uint32_t at = std::max(p.stamp, host.clock());
        if (at > host.clock()) {
          const int32_t piece = static_cast<int32_t>(at - host.clock());
          // May put the voice to sleep, in which case the event that follows wakes it again.
          run(voice, piece, offset);
          offset += piece;
        }
        deliver(voice, p, at);
        voice.asleep = false;  // an event: the module has something to do
      }
      // Removes just the delivered events; the sort put them at the front, so the later ones stay
      // queued.
      voice.pending.erase(voice.pending.begin(), voice.pending.begin() + static_cast<std::ptrdiff_t>(taken));
      // The rest of the block after the last event, or the whole block when there was none.
      if (host.clock() < end) run(voice, static_cast<int32_t>(end - host.clock()), offset);
    }
    return true;
  }

  // midiTaken marks how far each voice's sent list has been read, so a message is handed out once.
  // The sort covers whatever `out` already held as well; messages of the same frame keep their
  // order, lower voices first among those added here.
  void takeSentMidi(std::vector<SentMidi>& out) override {
    for (size_t v = 0; v < m_voices.size(); ++v) {
      Voice& voice = m_voices[v];
      const auto& sent = voice.host->midiSent();
      for (; voice.midiTaken < sent.size(); ++voice.midiTaken) {
        const Se2MidiMessage& m = sent[voice.midiTaken];
        out.push_back({static_cast<int64_t>(m.timeStamp), static_cast<int32_t>(v), m.pin, m.message});
      }
    }
    std::stable_sort(out.begin(), out.end(), [](const SentMidi& a, const SentMidi& b) { return a.frame < b.frame; });
  }

  CallCounts counts() const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
  }

  void finish() override {
    // After a start() that failed part way, later voices have no host yet, hence the null test.
    for (Voice& voice : m_voices)
      if (voice.host && voice.host->isAlive()) voice.host->close();
  }

 private:
  struct Voice {
    std::unique_ptr<Se2Host> host;
    std::vector<Se2PinInfo> pins;
    std::vector<Pending> pending;
    bool asleep = false;
    size_t midiTaken = 0;
  };

  // The voice number is not checked: it must be below the count given to start().
  bool push(int32_t voice, const Pending& p) {
    m_voices[static_cast<size_t>(voice)].pending.push_back(p);
    return true;
  }

  // One piece of a block; a voice that asked to sleep is not called, only
  // its clock moves on.
  void run(Voice& voice, int32_t frames, int32_t offset) {
    Se2Host& host = *voice.host;
    if (voice.asleep) {
      // Without this step a sleeping voice would fall behind the others, and its events, whose
      // stamps are compared with this clock, would come at the wrong time.
      host.setClock(host.clock() + static_cast<uint32_t>(frames));
      return;
    }
    // Read right before the call, so only a sleep request made during process() puts the voice to
    // sleep; one made while an event is delivered does not.
    const int64_t sleepsBefore = host.sleepCount();
    host.process(frames, offset);
    if (host.sleepCount() > sleepsBefore) voice.asleep = true;
  }

  void deliver(Voice& voice, const Pending& p, uint32_t at) {
    Se2Host& host = *voice.host;
    // A pin number out of range has no variable to write to, but its status is still passed to the
    // host.
    const bool known = p.pin >= 0 && static_cast<size_t>(p.pin) < voice.pins.size();
    void* variable = known ? voice.pins[static_cast<size_t>(p.pin)].variable : nullptr;
    switch (p.kind) {
      case Pending::Status: host.sendStatus(p.pin, p.value, at); break;
      // The item is narrowed to 16 bits, so it has to lie between -32768 and 32767.
      case Pending::List: host.setList(p.pin, static_cast<int16_t>(p.value), at); break;
      case Pending::Float:
        // The value is stored before the status goes out, so the module finds the new number when
        // it is told of the change.
        if (variable) *static_cast<float*>(variable) = p.number;
        host.sendStatus(p.pin, se2::ST_ONE_CHANGE, at);
        break;
      case Pending::Bool:
        // Stored as one byte holding 0 or 1, whatever nonzero item was queued.
        if (variable) *static_cast<uint8_t*>(variable) = p.value ? 1 : 0;
        host.sendStatus(p.pin, se2::ST_ONE_CHANGE, at);
        break;
      case Pending::Midi: host.sendMidi(p.value, p.message, at); break;
    }
  }

  // [any thread the plug-in calls from]
  void observe(int32_t voice, const Se2HostCall& call) {
    // Held through the trace call, so the trace function must not call back into counts() or
    // setTrace().
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_counts.total;
    // This total is for the counts alone; whether a voice sleeps is decided in run().
    if (call.opcode == se2::HC_SLEEP) ++m_counts.sleeps;
    if (call.opcode == se2::HC_SEND_MIDI) ++m_counts.midiSent;
    if (!m_trace) return;
    m_trace(traceSe2Call(voice, call, m_description.pins));
  }

  const PluginLibrary& m_library;
  PluginDescription m_description;
  mutable std::mutex m_mutex;
  CallCounts m_counts;
  std::function<void(const std::string&)> m_trace;
  std::vector<Voice> m_voices;  // last, so that voices close first
};

}  // namespace

// Returns a described rig that still needs start(), or null with `error` filled in.
std::unique_ptr<PluginRig> makeSe2Rig(const PluginLibrary& library, std::string& error) {
  auto rig = std::make_unique<Se2Rig>(library);
  if (!rig->describe(error)) return nullptr;
  return rig;
}

}  // namespace plughost
