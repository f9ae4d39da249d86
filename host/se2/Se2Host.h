// A host for one placed second-generation module: one processing object made
// through the plug-in's "makeModule", its pin table and pins, events delivered
// at their own sample clock, process calls through the record's current
// process function, GUI objects, and an answer to every host call the
// plug-in makes, each one logged.
//
// Typical use:
//
//   Se2Host host(library);                 // or Se2Host(getProps, makeModule)
//   host.setPinCount(7);                   // four fixed pins, three MIDI inputs
//   host.create();                         // object made, identity and pins read
//   host.open();                           // rate, block size, MD_OPEN
//   host.setList(host.findPin("Choice"), 1);
//   host.sendMidi(1, 0x7F3C90, host.clock());   // MIDI input 1: note on
//   host.process(256);                     // clock advances by 256
//   for (const Se2MidiMessage& m : host.midiSent()) ...
//
// MIDI inputs are numbered from 0 in pin order: input k is the k-th MIDI
// input pin of the instance, repeats included.
//
// Threads: the host is driven from one thread at a time. Host calls are
// answered under a lock of this host, but the log accessors hand out
// references, so read them only between calls into the plug-in.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "se2/Se2Abi.h"

namespace tamsorel {

class PluginLibrary;

// One pin description (a row of the table the plug-in describes), or one pin
// of the instance built from the table.
struct Se2PinInfo {
  int32_t index = 0;       // description number, or pin index for pins()
  int32_t description = 0; // for pins(): the description the pin follows
  std::string name;
  int32_t direction = 0;   // se2::DR_
  int32_t datatype = 0;    // se2::DT_
  bool hasDefault = false;
  std::string defaultText;
  bool hasList = false;
  std::string listText;
  int32_t flags = 0;       // se2::IO_ bits
  void* variable = nullptr;  // the plug-in's variable; null for repeated pins
  bool takesPin = true;    // false for a GUI-only description
  bool repeated = false;   // for pins(): a copy made by IO_REPEAT_LAST
  int32_t midiInput = -1;  // for pins(): number of this MIDI input, else -1
};

// One call the plug-in made to the host.
struct Se2HostCall {
  int32_t opcode = 0;
  int32_t index = 0;
  int32_t value = 0;
  intptr_t ptr = 0;
  float opt = 0.0f;
  uint32_t clock = 0;  // the host's sample clock at the time
  intptr_t answer = 0;
};

// One HC_SEND_MIDI.
struct Se2MidiMessage {
  int32_t pin = 0;          // the sending pin's index
  uint32_t message = 0;     // packed: status, data 1, data 2 from the low byte up
  uint32_t timeStamp = 0;   // the stamp the plug-in gave it
  uint32_t hostClock = 0;   // the host's clock when it was sent
};

// Name of a host opcode ("HC_SEND_MIDI"), or "HC_<number>" for unknown ones.
std::string se2HostOpcodeName(int32_t opcode);
// One line for a trace: "clock 512 HC_SEND_MIDI index 3 value 0x00007bb0 ptr 512 -> 0".
std::string formatSe2HostCall(const Se2HostCall& call);

class Se2Host {
 public:
  // What HC_HOST_VERSION answers unless set otherwise.
  static constexpr int32_t kDefaultHostVersion = 100200;

  // The plug-in's two exports. The library that holds them must outlive the
  // host.
  Se2Host(se2::GetModulePropertiesEntry getModuleProperties, se2::MakeModuleEntry makeModule);
  // Takes both exports from a loaded library; error() is set (and create()
  // fails) when the library does not speak the second generation.
  explicit Se2Host(const PluginLibrary& library);
  // Closes the object and every GUI object still alive.
  ~Se2Host();
  Se2Host(const Se2Host&) = delete;
  Se2Host& operator=(const Se2Host&) = delete;

  const std::string& error() const { return m_error; }

  // ---- The exports, called as they are -----------------------------------
  // 0 when the library lacks the export.
  int32_t getModuleProperties(int32_t index, se2::ModuleProperties* props) const;
  // makeModule with the given callback (this host's when not given). An
  // object made here is not this host's: the caller drives and closes it,
  // and host calls from it answer 0. GUI objects from createGui() are the
  // host's.
  void* makeModule(int32_t index, int32_t type, int32_t hostHandle) const;
  void* makeModule(int32_t index, int32_t type, se2::HostCallback callback,
                   int32_t hostHandle) const;
  // The callback this host hands to makeModule.
  static se2::HostCallback callback();

  // ---- Settings ----------------------------------------------------------
  // HC_HOST_VERSION's answer; may change at any time.
  void setHostVersion(int32_t version) { m_hostVersion = version; }
  int32_t hostVersion() const { return m_hostVersion; }
  // HC_PIN_COUNT's answer, any number including zero or less. Until set, or
  // after usePinCountFromTable(), it is the number of descriptions that take
  // a pin. May change at any time; pins() follows.
  void setPinCount(int32_t count);
  void usePinCountFromTable();
  int32_t pinCount() const;
  // makeModule's fourth argument. Default 1.
  void setHostHandle(int32_t handle) { m_hostHandle = handle; }
  // Sent by open() before MD_OPEN. Defaults 44100 and 1024; the block size
  // is also the length of the HC_PIN_BUFFER buffers.
  void setSampleRate(float rate) { m_sampleRate = rate; }
  void setBlockSize(int32_t frames) { m_blockSize = frames; }
  // Keep every host call in calls() (default on); counters and MIDI are
  // kept either way.
  void setLogCalls(bool log) { m_logCalls = log; }
  // Called for every host call as it is answered (e.g. to print a trace).
  void setCallObserver(std::function<void(const Se2HostCall&)> observer);

  // ---- Life --------------------------------------------------------------
  // makeModule(index, type 1); then the module properties of index and the
  // pin table (MD_PIN_PROPERTIES from 0 until the first 0). Fails with
  // error() set when makeModule answers null or an object already exists.
  bool create(int32_t index = 0);
  bool isAlive() const { return m_record != nullptr; }
  bool isOpen() const { return m_open; }
  se2::ModuleRecord* record() const { return m_record; }
  // MD_SET_SAMPLE_RATE, MD_SET_BUFFER_SIZE, MD_OPEN. False when not alive
  // or already open.
  bool open();
  // Writes each list pin's default into its variable and delivers a status
  // event for every input pin with a variable, in pin order, at the clock.
  bool sendDefaults();
  // MD_CLOSE, which destroys the object. True when it answered 1.
  bool close();

  // ---- Identity and pins -------------------------------------------------
  bool hasModuleProperties() const { return m_hasModuleProperties; }
  const std::string& name() const { return m_name; }
  const std::string& id() const { return m_id; }
  const std::string& about() const { return m_about; }
  int32_t moduleFlags() const { return m_moduleFlags; }
  // The descriptions, as create() read them.
  const std::vector<Se2PinInfo>& descriptions() const { return m_descriptions; }
  // The instance's pins for the current pin count: the descriptions that
  // take a pin, cut to the count or filled up with copies of the last when
  // it repeats. Pins that no description covers are left out.
  std::vector<Se2PinInfo> pins() const;
  // Index of the pin with exactly this name (the first, for repeats), or -1.
  int32_t findPin(const std::string& name) const;
  // Pin index of MIDI input k, or -1.
  int32_t midiInputPin(int32_t input) const;

  // ---- Dispatcher --------------------------------------------------------
  // Any opcode straight to the dispatcher entry (0 when not alive). MD_CLOSE
  // would destroy the object behind the host's back, so it is refused
  // (answers 0); use close().
  intptr_t dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  // MD_PIN_PROPERTIES on a cleared record; answers what the dispatcher did.
  intptr_t queryPin(int32_t index, se2::PinProperties& properties);
  // MD_PROCESS_INFO.
  se2::ProcessInfo* processInfo();

  // ---- Time, events and processing ---------------------------------------
  uint32_t clock() const { return m_clock; }
  void setClock(uint32_t clock) { m_clock = clock; }
  // Sets the clock to the event's stamp, then calls the event entry: every
  // event is delivered at its own time. False when not alive.
  bool deliver(const se2::Event& event);
  // Calls the event entry at the current clock, whatever the stamp says.
  bool deliverAsIs(const se2::Event& event);
  // A status event for a pin.
  bool sendStatus(int32_t pin, int32_t status, uint32_t stamp);
  // Writes value into the list pin's variable (when it has one), then
  // delivers its status event at stamp. False for an unknown pin.
  bool setList(int32_t pin, int16_t value, uint32_t stamp, int32_t status = se2::ST_ONE_CHANGE);
  // The same at the current clock.
  bool setList(int32_t pin, int16_t value) { return setList(pin, value, m_clock); }
  // A MIDI event from MIDI input number input (see midiInputPin).
  bool sendMidi(int32_t input, uint32_t message, uint32_t stamp);
  // An ET_CALL_FUNCTION event naming function.
  bool callFunction(se2::EventFunction function, uint32_t stamp);
  // One call of the record's current process function, then the clock
  // advances by frames. False when not open.
  bool process(int32_t frames, int32_t bufferOffset = 0);

  // The HC_PIN_BUFFER buffer of a pin (block size samples), made on first
  // request; null for a pin the instance does not have.
  float* pinBuffer(int32_t pin);

  // ---- GUI objects -------------------------------------------------------
  // makeModule(index, type 2). The host keeps it until guiClose().
  se2::GuiRecord* createGui(int32_t index = 0);
  // Any opcode to a GUI object of this host; opcode 1 closes it (the host
  // then forgets it). 0 for an object this host does not hold.
  intptr_t guiDispatch(se2::GuiRecord* gui, int32_t opcode, int32_t index = 0, int32_t value = 0,
                       void* ptr = nullptr, float opt = 0.0f);
  int32_t guiCount() const { return static_cast<int32_t>(m_guis.size()); }

  // ---- Log ---------------------------------------------------------------
  const std::vector<Se2HostCall>& calls() const { return m_calls; }
  const std::vector<Se2MidiMessage>& midiSent() const { return m_midi; }
  // Host calls with this opcode since the last clearLog().
  int64_t callCount(int32_t opcode) const;
  int64_t sleepCount() const { return callCount(se2::HC_SLEEP); }
  int64_t processChangedCount() const { return callCount(se2::HC_PROCESS_CHANGED); }
  void clearLog();

  // Answers one host call of this host's object. [any thread]
  intptr_t answerCall(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);

 private:
  void readIdentity(int32_t index);
  void readDescriptions();
  void forget();

  se2::GetModulePropertiesEntry m_getModuleProperties = nullptr;
  se2::MakeModuleEntry m_makeModule = nullptr;
  std::string m_error;

  int32_t m_hostVersion = kDefaultHostVersion;
  int32_t m_pinCount = 0;
  bool m_pinCountSet = false;
  int32_t m_hostHandle = 1;
  float m_sampleRate = 44100.0f;
  int32_t m_blockSize = 1024;
  bool m_logCalls = true;
  std::function<void(const Se2HostCall&)> m_observer;

  se2::ModuleRecord* m_record = nullptr;
  bool m_open = false;
  uint32_t m_clock = 0;

  bool m_hasModuleProperties = false;
  std::string m_name, m_id, m_about;
  int32_t m_moduleFlags = 0;
  std::vector<Se2PinInfo> m_descriptions;

  std::map<int32_t, std::vector<float>> m_buffers;  // by pin
  std::vector<se2::GuiRecord*> m_guis;

  std::vector<Se2HostCall> m_calls;
  std::vector<Se2MidiMessage> m_midi;
  std::map<int32_t, int64_t> m_counts;  // host calls by opcode
  mutable std::mutex m_mutex;
};

}  // namespace tamsorel
