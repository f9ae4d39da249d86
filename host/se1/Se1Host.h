// A host for one placed first-generation module: any number of voices
// (clones) made through the plug-in's "main", with a pin table, one sample
// buffer per pin and voice, events, and an answer to every host call the
// plug-in makes, each one logged with the calling voice's clock.
//
// Typical use:
//
//   Se1Host host(library);              // or Se1Host(mainEntry)
//   host.setSampleRate(44100); host.setBlockSize(256);
//   host.create(3);                     // three voices, pin table read
//   host.setFirstClone(1);
//   host.openVoices({2, 0, 1});         // rate, block size, open, defaults
//   host.queueList(Se1Host::kAllVoices, 5, 2, host.clock(0));
//   host.pinBuffer(0, 3)[0] = 1.0f;     // drive an input
//   host.process(256);                  // every open voice, clocks advance
//   const float* left = host.pinBuffer(0, 20);
//
// Voices are numbered 0 .. voiceCount()-1 in the order "main" made them.
// Functions taking a voice accept kAllVoices where they say so.
//
// Threads: every member function except answerCall() is
// [host, any thread, one call at a time]; process() and processVoice() are
// the host's audio thread, and the plug-in's process entry runs on the
// caller's thread. Host calls may come from any thread the plug-in uses; they
// are answered under a lock of this host, never held while the host calls
// into the plug-in. The log accessors hand out references, so read the log
// only between calls into the plug-in.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ListText.h"
#include "se1/Se1Abi.h"

namespace tamsorel {

class PluginLibrary;

// One row of the pin table, as the plug-in described it (voice 0's answer).
struct Se1PinInfo {
  int32_t index = 0;
  std::string name;
  int32_t direction = 0;  // se1::DR_
  int32_t datatype = 0;   // se1::DT_
  bool hasDefault = false;
  std::string defaultText;
  bool hasExtra = false;
  std::string extraText;  // list, range or file-extension text
  int32_t flags = 0;      // se1::IO_ bits, as reported
  void* valueAddress = nullptr;  // voice 0's variable; see Se1Host::valueAddress
  // The value the default means, ready for an EK_PIN_STATUS event: list item
  // number, float bit pattern, or 0/1 for bool pins; 0 for other types.
  int32_t defaultEventValue = 0;
  // For signal pins: the default in sample units (volts / 10).
  float defaultSample = 0.0f;
};

// One call the plug-in made to the host.
struct Se1HostCall {
  int32_t voice = -1;
  int32_t opcode = 0;
  int32_t index = 0;
  int32_t value = 0;
  intptr_t ptr = 0;
  uint32_t clock = 0;   // the calling voice's host clock at the time
  intptr_t answer = 0;
};

// One HC_SEND_PIN_STATUS.
struct Se1StatusReport {
  int32_t voice = -1;
  int32_t pin = 0;
  int32_t status = 0;       // se1::ST_
  uint32_t clock = 0;       // the sample clock the plug-in said the status holds from
  uint32_t hostClock = 0;   // the voice's host clock when it was reported
};

// One HC_RESOLVE_FILE_NAME that found a text on its pin.
struct Se1ResolvedName {
  int32_t voice = -1;
  int32_t pin = 0;
  std::string name;      // the pin's text
  std::string path;      // what it resolves to against the base folder
  int32_t capacity = 0;  // of the plug-in's buffer, in bytes
  bool fitted = false;   // false: the path (and its terminating zero) did not fit, so the host wrote an empty text
};

// Name of a host opcode ("HC_SLEEP"), or "HC_<number>" for unknown ones.
std::string se1HostOpcodeName(int32_t opcode);
// One line for a trace: "clock 1024 voice 0 HC_SEND_PIN_STATUS index 20 value 1 ptr 1024 -> 0".
std::string formatSe1HostCall(const Se1HostCall& call);

class Se1Host {
 public:
  static constexpr int32_t kAllVoices = -1;
  static constexpr int32_t kNoVoice = -1;

  // The plug-in's "main". The library that holds it must outlive the host.
  explicit Se1Host(se1::MainEntry mainEntry);
  // Takes "main" from a loaded library; error() is set (and create() fails)
  // when the library does not speak the first generation.
  explicit Se1Host(const PluginLibrary& library);
  // Closes and destroys every voice still alive, in voice order.
  ~Se1Host();
  Se1Host(const Se1Host&) = delete;
  Se1Host& operator=(const Se1Host&) = delete;

  // ---- Settings --------------------------------------------------------
  // Sent to each voice right before it opens (MD_SET_SAMPLE_RATE,
  // MD_SET_BUFFER_SIZE). Defaults 44100 and 1024.
  void setSampleRate(float rate) { m_sampleRate = rate; }
  float sampleRate() const { return m_sampleRate; }
  void setBlockSize(int32_t frames) { m_blockSize = frames; }
  int32_t blockSize() const { return m_blockSize; }
  // Frames each pin buffer holds; a process call's buffer offset plus frame
  // count must fit. Defaults to the block size. The buffers are made when the
  // first voice opens; after that this answers false and changes nothing.
  bool setBufferFrames(int32_t frames);
  int32_t bufferFrames() const;
  // The pin count HC_PIN_COUNT answers; defaults to the number of pins
  // described. Fixed, like the buffers, once the first voice opens.
  bool setPinCount(int32_t count);
  int32_t pinCount() const;
  // Tempo for HC_TIME_INFO (turns time information on). Default 120.
  void setTempo(double beatsPerMinute);
  double tempo() const { return m_timeInfo[se1::TIME_INFO_TEMPO_INDEX]; }
  // Off: HC_TIME_INFO answers 0 ("no time information"). Default on.
  void setTimeInfoAvailable(bool available) { m_timeInfoAvailable = available; }
  bool timeInfoAvailable() const { return m_timeInfoAvailable; }
  // Folder that relative file names are resolved against (HC_RESOLVE_FILE_NAME).
  void setBaseFolder(const std::string& folder) { m_baseFolder = folder; }
  const std::string& baseFolder() const { return m_baseFolder; }
  // The voice HC_FIRST_CLONE names; kNoVoice names none. Default 0.
  void setFirstClone(int32_t voice) { m_firstClone = voice; }
  int32_t firstClone() const { return m_firstClone; }
  // After a voice opens, queue every parameter pin's and then every input
  // pin's default as a status event. Default on.
  void setSendDefaults(bool send) { m_sendDefaults = send; }
  // A voice that asked to sleep (HC_SLEEP) is still called by process() when
  // this is on (the default). When off, process() passes it over until an
  // event is queued for it or wake() is called; before its next call it gets
  // MD_RESUME, so it picks up the clock that went on without it.
  void setCallSleepingVoices(bool call) { m_callSleepingVoices = call; }
  // Keep every host call in calls() (default on). Counters and status
  // reports are kept either way.
  void setLogCalls(bool log) { m_logCalls = log; }
  // Called for every host call as it is answered (e.g. to print a trace).
  void setCallObserver(std::function<void(const Se1HostCall&)> observer);

  // ---- Life ------------------------------------------------------------
  // Makes `voices` instances through "main", reads the module properties and
  // the pin table (and each voice's pin variables). Fails with error() set
  // when "main" answers null or create() was already called.
  bool create(int32_t voices);
  const std::string& error() const { return m_error; }
  int32_t voiceCount() const { return static_cast<int32_t>(m_voices.size()); }
  se1::Descriptor* descriptor(int32_t voice) const;
  bool isAlive(int32_t voice) const;  // made and not yet closed
  bool isOpen(int32_t voice) const;   // opened and not yet closed

  // Sample rate, block size, MD_OPEN, then the defaults (see
  // setSendDefaults). Each voice opens once; false for a voice that is not
  // alive or already open.
  bool openVoice(int32_t voice);
  // Opens in the given order (any permutation, or a subset).
  bool openVoices(const std::vector<int32_t>& order);
  bool openAll();

  // Closes through the dispatcher entry, which destroys the instance. False
  // when the voice is not alive or the entry did not answer 1.
  bool closeVoice(int32_t voice);
  bool closeVoices(const std::vector<int32_t>& order);
  bool closeAll();

  // ---- Identity and pins -----------------------------------------------
  bool hasModuleProperties() const { return m_hasModuleProperties; }
  const std::string& name() const { return m_name; }
  const std::string& uniqueId() const { return m_uniqueId; }
  const std::string& about() const { return m_about; }
  int32_t moduleFlags() const { return m_moduleFlags; }
  const std::vector<Se1PinInfo>& pins() const { return m_pins; }
  // Index of the pin with exactly this name, or -1.
  int32_t findPin(const std::string& name) const;
  // The variable a voice named for a pin, or null.
  void* valueAddress(int32_t voice, int32_t pin) const;

  // ---- Direct dispatcher calls -----------------------------------------
  // Any opcode straight to the voice's dispatcher entry (0 when the voice is
  // not alive). MD_CLOSE through here would destroy the instance behind the
  // host's back, so it is refused (answers 0); use closeVoice().
  int32_t dispatch(int32_t voice, int32_t opcode, int32_t index = 0, int32_t value = 0,
                   void* ptr = nullptr, float opt = 0.0f);
  bool eventsEmpty(int32_t voice);  // MD_EVENTS_EMPTY
  void resume(int32_t voice);       // MD_RESUME; kAllVoices allowed

  // ---- Events (MD_ADD_EVENT); kAllVoices allowed -----------------------
  // Stamps are absolute sample clocks (see clock()).
  bool queueEvent(int32_t voice, const se1::HostEvent& event);
  bool queueStatus(int32_t voice, int32_t pin, int32_t status, int32_t value, uint32_t stamp);
  bool queueList(int32_t voice, int32_t pin, int32_t item, uint32_t stamp,
                 int32_t status = se1::ST_ONE_CHANGE);
  bool queueFloat(int32_t voice, int32_t pin, float value, uint32_t stamp,
                  int32_t status = se1::ST_ONE_CHANGE);
  bool queueBool(int32_t voice, int32_t pin, bool value, uint32_t stamp,
                 int32_t status = se1::ST_ONE_CHANGE);
  // The text becomes the pin's current text when the plug-in fetches it
  // (HC_FETCH_PIN_TEXT with the event's value), so several text changes in
  // one block each arrive in turn.
  bool queueText(int32_t voice, int32_t pin, const std::string& text, uint32_t stamp,
                 int32_t status = se1::ST_ONE_CHANGE);
  bool queueMidi(int32_t voice, int32_t message, int32_t value, uint32_t stamp);

  // The pin's current text, without an event; clearPinText leaves it with
  // none. pinText answers null when there is none.
  bool setPinText(int32_t voice, int32_t pin, const std::string& text);
  bool clearPinText(int32_t voice, int32_t pin);
  const char* pinText(int32_t voice, int32_t pin) const;

  // ---- Buffers ---------------------------------------------------------
  // bufferFrames() samples for one pin of one voice; null before the first
  // voice opens or for an unknown voice or pin. Inputs are filled by the
  // caller, outputs read after process().
  float* pinBuffer(int32_t voice, int32_t pin);
  const float* pinBuffer(int32_t voice, int32_t pin) const;
  // The whole buffer set to one value; kAllVoices allowed.
  bool fillPin(int32_t voice, int32_t pin, float value);
  // count samples copied in at the given offset; false when they do not fit.
  bool writePin(int32_t voice, int32_t pin, const float* values, int32_t count,
                int32_t offset = 0);

  // ---- Processing ------------------------------------------------------
  // One process call of `frames` samples at `bufferOffset` for every open
  // voice, in voice order; each voice's clock then advances by `frames`
  // (also for a sleeping voice that was passed over). Before each call every
  // signal pin's variable gets its buffer's address. False, with nothing
  // called, when offset and frames do not fit the buffers.
  bool process(int32_t frames, int32_t bufferOffset = 0);
  bool processVoice(int32_t voice, int32_t frames, int32_t bufferOffset = 0);
  uint32_t clock(int32_t voice) const;
  void setClock(int32_t voice, uint32_t clock);  // kAllVoices allowed

  // ---- Sleep -----------------------------------------------------------
  bool isAsleep(int32_t voice) const;
  int64_t sleepCount(int32_t voice) const;
  void wake(int32_t voice);  // kAllVoices allowed

  // ---- Log -------------------------------------------------------------
  const std::vector<Se1HostCall>& calls() const { return m_calls; }
  const std::vector<Se1StatusReport>& statusReports() const { return m_statusReports; }
  // Every file name resolved, in call order (kept whatever setLogCalls says).
  std::vector<Se1ResolvedName> resolvedNames() const;
  // Number of host calls with this opcode, from one voice or all.
  int64_t callCount(int32_t opcode, int32_t voice = kAllVoices) const;
  void clearLog();

  // Answers a host call from one of this host's voices; the process-wide
  // callback lands here. [any thread]
  intptr_t answerCall(int32_t voice, int32_t opcode, int32_t index, int32_t value, void* ptr,
                      float opt);

 private:
  enum class VoiceState { Alive, Open, Closed };
  struct Voice {
    se1::Descriptor* descriptor = nullptr;
    VoiceState state = VoiceState::Alive;
    uint32_t clock = 0;
    bool asleep = false;
    bool needsResume = false;  // passed over while asleep
    int64_t sleeps = 0;
    std::vector<void*> valueAddresses;     // per described pin
    std::vector<std::vector<float>> buffers;  // per pin (pinCount or more)
    std::deque<std::string> texts;         // every text handed out, by id - 1
    std::vector<int32_t> currentText;      // per pin: text id, 0 = none
    std::map<int32_t, int64_t> counts;     // host calls by opcode
  };

  bool validVoice(int32_t voice) const;
  bool validPin(int32_t pin) const;
  void makeBuffers();
  bool queueDefaults(int32_t voice);
  bool processOne(int32_t voice, int32_t frames, int32_t bufferOffset);
  int32_t addText(Voice& voice, const std::string& text);
  intptr_t resolveFileName(Voice& voice, int32_t pin, int32_t capacity, void* ptr);
  template <typename Action>
  bool forVoices(int32_t voice, Action action);

  se1::MainEntry m_main = nullptr;
  std::string m_error;
  float m_sampleRate = 44100.0f;
  int32_t m_blockSize = 1024;
  int32_t m_bufferFrames = 0;  // 0: take the block size
  int32_t m_pinCount = -1;     // -1: the pins described
  double m_timeInfo[16] = {};
  bool m_timeInfoAvailable = true;
  std::string m_baseFolder;
  int32_t m_firstClone = 0;
  bool m_sendDefaults = true;
  bool m_callSleepingVoices = true;
  bool m_logCalls = true;
  bool m_created = false;
  bool m_buffersMade = false;
  std::function<void(const Se1HostCall&)> m_observer;

  bool m_hasModuleProperties = false;
  std::string m_name, m_uniqueId, m_about;
  int32_t m_moduleFlags = 0;
  std::vector<Se1PinInfo> m_pins;

  std::vector<Voice> m_voices;
  std::vector<Se1HostCall> m_calls;
  std::vector<Se1StatusReport> m_statusReports;
  std::vector<Se1ResolvedName> m_resolved;
  mutable std::recursive_mutex m_mutex;
};

}  // namespace tamsorel
