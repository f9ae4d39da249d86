// PluginRig for first-generation plug-ins, on the host library's Se1Host.
#include <mutex>

#include "render/PluginRig.h"
#include "render/TraceLines.h"
#include "se1/Se1Host.h"

namespace plughost {

using namespace tamsorel;

namespace {

// A direction number other than the output and parameter ones reads as an input, so an unknown
// value gives In and not an error.
PinDirection directionOf(int32_t direction) {
  switch (direction) {
    case se1::DR_OUT: return PinDirection::Out;
    case se1::DR_PARAMETER: return PinDirection::Parameter;
    default: return PinDirection::In;
  }
}

// The rig works in two stages. describe() fills m_description from a short-lived host, and start()
// makes the lasting m_host that the buffer, queue, sleep and process methods use without a null
// check, so those may be called only after start(). finish() alone copes with a rig that was never
// started.
class Se1Rig : public PluginRig {
 public:
  explicit Se1Rig(const PluginLibrary& library) : m_library(library) {}

  // Pins are appended to m_description and not replaced, so this runs once per rig; the factory
  // below does so before handing the rig out.
  bool describe(std::string& error) {
    Se1Host probe(m_library);
    if (!probe.create(1)) {
      error = probe.error();
      return false;
    }
    m_description.generation = InterfaceGeneration::First;
    m_description.path = m_library.path();
    m_description.exports = {"main"};
    m_description.hasIdentity = probe.hasModuleProperties();
    m_description.name = probe.name();
    m_description.id = probe.uniqueId();
    m_description.about = probe.about();
    m_description.flags = probe.moduleFlags();
    for (const Se1PinInfo& info : probe.pins()) {
      PinDescription p;
      p.index = info.index;
      p.name = info.name;
      p.direction = directionOf(info.direction);
      p.datatype = info.datatype;
      p.hasDefault = info.hasDefault;
      p.defaultText = info.defaultText;
      p.hasList = info.hasExtra;
      p.listText = info.extraText;
      p.flags = info.flags;
      m_description.pins.described.push_back(p);
    }
    const auto& pins = m_description.pins.described;
    // The repeat flag counts only on the last pin; the empty test comes first because back() on an
    // empty vector is undefined.
    m_description.pins.lastRepeats = !pins.empty() && (pins.back().flags & se1::IO_REPEAT_LAST) != 0;
    return true;  // the probe closes its instance without opening it
  }

  const PluginDescription& description() const override { return m_description; }

  bool start(const RigSettings& s, std::string& error) override {
    m_host = std::make_unique<Se1Host>(m_library);
    m_host->setSampleRate(static_cast<float>(s.sampleRate));
    m_host->setBlockSize(s.blockSize);
    m_host->setTempo(s.tempo);
    m_host->setTimeInfoAvailable(s.timeInfo);
    m_host->setBaseFolder(s.baseFolder);
    // A negative number means no first clone; 0 is a real voice and passes through.
    m_host->setFirstClone(s.firstClone < 0 ? Se1Host::kNoVoice : s.firstClone);
    m_host->setSendDefaults(true);
    // A voice that asked to sleep is left alone until something happens on
    // its inputs, as a host that honours the request would.
    m_host->setCallSleepingVoices(false);
    m_host->setLogCalls(false);
    // Zero or less leaves the pin count to the host.
    if (s.pinCount > 0) m_host->setPinCount(s.pinCount);
    // Set before create() and openVoices(), so that calls the plug-in makes while it is created
    // and opened can be counted and traced too.
    m_host->setCallObserver([this](const Se1HostCall& call) { observe(call); });
    if (!m_host->create(s.voices)) {
      error = m_host->error();
      return false;
    }
    if (!m_host->openVoices(s.openOrder)) {
      error = "a voice did not open";
      return false;
    }
    return true;
  }

  // Takes the lock because observe() may be reading m_trace on another thread. An empty function
  // turns tracing off.
  void setTrace(std::function<void(const std::string&)> trace) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_trace = std::move(trace);
  }

  // m_resolvedSeen stands still while no observer is set, so names resolved earlier are told at
  // the next resolve call, with that call's clock.
  void setResolveObserver(std::function<void(const ResolvedName&)> observer) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_resolve = std::move(observer);
  }

  float* pinBuffer(int32_t voice, int32_t pin) override { return m_host->pinBuffer(voice, pin); }

  bool queueSignalStatus(int32_t voice, int32_t pin, int32_t status, uint32_t stamp) override {
    return m_host->queueStatus(voice, pin, status, 0, stamp);
  }

  // The datatype decides which field of the change is read: item for lists and bools, number for
  // floats, text for texts. Another datatype queues nothing and answers false.
  bool queueChange(int32_t voice, const ValueChange& c, uint32_t stamp) override {
    switch (c.datatype) {
      case PIN_LIST: return m_host->queueList(voice, c.pin, c.item, stamp);
      case PIN_FLOAT: return m_host->queueFloat(voice, c.pin, c.number, stamp);
      case PIN_BOOL: return m_host->queueBool(voice, c.pin, c.item != 0, stamp);
      case PIN_TEXT: return m_host->queueText(voice, c.pin, c.text, stamp);
      default: return false;
    }
  }

  // The pin number goes unused, since this host addresses MIDI by input.
  bool queueMidi(int32_t voice, int32_t, int32_t input, uint32_t message, uint32_t stamp) override {
    return m_host->queueMidi(voice, static_cast<int32_t>(message), input, stamp);
  }

  bool isAsleep(int32_t voice) const override { return m_host->isAsleep(voice); }
  void wake(int32_t voice) override { m_host->wake(voice); }
  bool process(int32_t frames) override { return m_host->process(frames); }
  // Leaves the list as it was: no sent MIDI is gathered for this generation.
  void takeSentMidi(std::vector<SentMidi>&) override {}

  CallCounts counts() const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
  }

  void finish() override {
    if (m_host) m_host->closeAll();
  }

 private:
  // [any thread the plug-in calls from]
  void observe(const Se1HostCall& call) {
    // The lock stays held while m_trace and m_resolve run, so neither may call counts() or the
    // setters of this rig: the mutex is not recursive and the thread would block on itself.
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_counts.total;
    // The range test guards the array index; a status outside 0 to 2 counts in the total alone.
    if (call.opcode == se1::HC_SEND_PIN_STATUS && call.value >= 0 && call.value <= 2) ++m_counts.statuses[call.value];
    if (call.opcode == se1::HC_SLEEP) ++m_counts.sleeps;
    if (m_trace) {
      // Turns a descriptor address back into a voice number by trying each voice in turn; -1 when
      // none matches.
      m_trace(traceSe1Call(call, m_description.pins, [this](intptr_t address) {
        for (int32_t v = 0; v < m_host->voiceCount(); ++v)
          if (reinterpret_cast<intptr_t>(m_host->descriptor(v)) == address) return v;
        return -1;
      }));
    }
    if (m_resolve && call.opcode == se1::HC_RESOLVE_FILE_NAME) {
      // The host keeps what it resolved, also a path too long for the
      // plug-in's buffer, which the buffer itself no longer shows.
      const std::vector<tamsorel::Se1ResolvedName> names = m_host->resolvedNames();
      // Tells only what is new: with 2 names told and 3 in the list, names[2] is passed on and the
      // mark moves to 3.
      for (; m_resolvedSeen < names.size(); ++m_resolvedSeen) {
        const tamsorel::Se1ResolvedName& n = names[m_resolvedSeen];
        ResolvedName r;
        r.voice = n.voice;
        r.pin = n.pin;
        r.clock = call.clock;
        r.asked = n.name;
        r.path = n.path;
        r.capacity = n.capacity;
        r.fitted = n.fitted;
        m_resolve(r);
      }
    }
  }

  // Held by reference, so the library must outlive the rig.
  const PluginLibrary& m_library;
  PluginDescription m_description;
  mutable std::mutex m_mutex;  // counts and trace: plug-in threads may call the host too
  CallCounts m_counts;
  std::function<void(const std::string&)> m_trace;
  std::function<void(const ResolvedName&)> m_resolve;
  size_t m_resolvedSeen = 0;  // of the host's resolved names, those told
  // Last, so that it goes first: closing voices may still call observe().
  std::unique_ptr<Se1Host> m_host;
};

}  // namespace

std::unique_ptr<PluginRig> makeSe1Rig(const PluginLibrary& library, std::string& error) {
  auto rig = std::make_unique<Se1Rig>(library);
  if (!rig->describe(error)) return nullptr;
  return rig;
}

}  // namespace plughost
