// One placed plug-in module with its voices, whichever interface generation
// the file speaks: what plughost's commands need from the host library,
// behind one interface.
//
// Threads: plughost drives a rig from its one render thread, one call at a
// time ([render thread] for every operation below). Only the trace observer
// and the call counters are reached from elsewhere: the plug-in may call the
// host from threads of its own, so both sit behind a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PluginLibrary.h"
#include "session/Session.h"

namespace plughost {

// What "plughost info" shows.
struct PluginDescription {
  tamsorel::InterfaceGeneration generation = tamsorel::InterfaceGeneration::None;
  std::string path;
  std::vector<std::string> exports;  // the entry points found
  bool hasIdentity = false;
  std::string name, id, about;
  int32_t flags = 0;
  PinTable pins;
};

struct RigSettings {
  int32_t sampleRate = 44100;
  int32_t blockSize = 256;
  bool timeInfo = true;
  double tempo = 120.0;
  int32_t voices = 1;
  int32_t firstClone = 0;  // -1: the host names none
  std::vector<int32_t> openOrder;
  int32_t pinCount = 0;    // 0: the pins described
  std::string baseFolder;  // relative file names the plug-in asks for resolve here
};

// The host calls a run counts for its summary.
struct CallCounts {
  int64_t total = 0;
  int64_t statuses[3] = {0, 0, 0};  // pin statuses reported, by ST_ value
  int64_t sleeps = 0;
  int64_t midiSent = 0;
};

struct SentMidi {
  int64_t frame = 0;
  int32_t voice = 0;
  int32_t pin = 0;
  uint32_t message = 0;
};

// A file name the plug-in asked the host to resolve, with the answer.
struct ResolvedName {
  int32_t voice = 0;
  int32_t pin = 0;
  uint32_t clock = 0;  // the voice's host clock at the call
  std::string asked;   // the pin's text
  std::string path;    // against the base folder
  int32_t capacity = 0;  // of the plug-in's buffer, in bytes
  // False: the path (with its terminating zero) did not fit the buffer, so
  // the host answered an empty name.
  bool fitted = true;
};

class PluginRig {
 public:
  virtual ~PluginRig() = default;

  // Takes the right host for the library's generation and reads the
  // plug-in's identity and pins through one instance. The library must
  // outlive the rig. Answers null with error set when that fails.
  static std::unique_ptr<PluginRig> make(const tamsorel::PluginLibrary& library, std::string& error);

  virtual const PluginDescription& description() const = 0;

  // Makes the voices and opens them in order; defaults are queued.
  virtual bool start(const RigSettings& settings, std::string& error) = 0;

  // Sends every host call to the observer (one line each, for --trace).
  // [any thread the plug-in calls from]
  virtual void setTrace(std::function<void(const std::string&)> trace) = 0;

  // Tells the observer of every file name the host resolves for the
  // plug-in, while the call is still open (so the plug-in has not yet used
  // the answer). [any thread the plug-in calls from]
  virtual void setResolveObserver(std::function<void(const ResolvedName&)> observer) { (void)observer; }

  virtual float* pinBuffer(int32_t voice, int32_t pin) = 0;
  virtual bool queueSignalStatus(int32_t voice, int32_t pin, int32_t status, uint32_t stamp) = 0;
  virtual bool queueChange(int32_t voice, const ValueChange& change, uint32_t stamp) = 0;
  // input: which MIDI input (0 = the first); pin: its pin index.
  virtual bool queueMidi(int32_t voice, int32_t pin, int32_t input, uint32_t message, uint32_t stamp) = 0;
  virtual bool isAsleep(int32_t voice) const = 0;
  virtual void wake(int32_t voice) = 0;
  // One block of `frames` for every voice; the host clock advances.
  virtual bool process(int32_t frames) = 0;
  // MIDI the plug-in sent since the last call, in the order sent.
  virtual void takeSentMidi(std::vector<SentMidi>& out) = 0;
  virtual CallCounts counts() const = 0;
  // Closes every voice (the plug-in frees them).
  virtual void finish() = 0;
};

}  // namespace plughost
