// A session, read and checked: everything plughost needs to render it, with
// every time in frames, every pin by index and every value in the form the
// plug-in receives it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "session/SignalSource.h"
#include "files/WavCodec.h"

namespace plughost {

// Where a session line came from, for messages: "take.session:12".
struct Location {
  std::string file;
  int line = 0;
  std::string text() const { return line > 0 ? file + ":" + std::to_string(line) : file; }
};

// A user error in a session, reported as "FILE:LINE: message".
struct SessionError {
  Location at;
  std::string message;
  std::string text() const { return at.text() + ": " + message; }
};

// Pin data types and directions as both interface generations number them.
enum : int32_t { PIN_LIST = 0, PIN_TEXT = 1, PIN_MIDI = 2, PIN_BOOL = 4, PIN_SAMPLE = 5, PIN_FLOAT = 6 };
enum class PinDirection { In, Out, Parameter };

// One pin of an instance, whichever generation described it.
struct PinDescription {
  int32_t index = 0;
  std::string name;
  PinDirection direction = PinDirection::In;
  int32_t datatype = 0;
  bool hasDefault = false;
  std::string defaultText;
  bool hasList = false;
  std::string listText;  // list, range or file-extension text
  int32_t flags = 0;
  bool isInput() const { return direction != PinDirection::Out; }
};

// The pins a session can name. When the plug-in's last described pin repeats,
// pins past the described ones exist on demand, as copies of it.
struct PinTable {
  std::vector<PinDescription> described;
  bool lastRepeats = false;
  // Index of the first pin with this name (exact, else the only
  // case-insensitive match), or -1.
  int32_t find(const std::string& name) const;
  // The pin at an index, also a repeated one; false past the end.
  bool at(int32_t index, PinDescription& out) const;
  // Index of the k-th MIDI input (0-based, in pin order), or -1.
  int32_t midiInput(int32_t k) const;
};

// One stretch of a signal input's timeline: from `start` on, `source` feeds
// the pin (positions counted from `start`), until the next stretch begins.
struct SignalSegment {
  int64_t start = 0;
  std::shared_ptr<SignalSource> source;
  // A span ends in a constant of its last value unless another stretch
  // begins before the span is over.
  bool isSpan = false;
  int64_t spanFrames = 0;
  float spanEnd = 0.0f;
};

// A value change of a list, float, bool or text pin.
struct ValueChange {
  int64_t frame = 0;
  int32_t voice = -1;  // -1: every voice
  int32_t pin = 0;
  int32_t datatype = 0;
  int32_t item = 0;     // list item number, or 0/1 for bool
  float number = 0.0f;  // float pins
  std::string text;     // text pins
};

struct MidiIn {
  int64_t frame = 0;
  int32_t voice = -1;  // -1: every voice
  int32_t pin = 0;
  uint32_t message = 0;
};

enum class VoiceMix { Mix, PerVoice, OneVoice };

struct AudioOutput {
  Location at;
  std::vector<int32_t> pins;  // one (mono) or two (stereo pair)
  std::string path;           // as written in the session
  VoiceMix mix = VoiceMix::Mix;
  int32_t voice = 0;          // for OneVoice
  SampleFormat format = SampleFormat::Float32;
  // A control signal, not audio ("cv"): values beyond 10 V are expected,
  // so the report does not warn of them in a float file.
  bool controlSignal = false;
};

struct MidiOutput {
  Location at;
  bool print = false;  // lines on standard output; otherwise a file
  std::string path;
  int32_t voice = -1;  // -1: every voice
};

// An audio file made before the run (input material for a "File Name").
struct GeneratedFile {
  Location at;
  std::string path;
  int64_t frames = 0;
  std::shared_ptr<SignalSource> source;
  SampleFormat format = SampleFormat::Pcm16;
};

// A file the plug-in writes itself (the sampler's Save), removed before the
// run so that every run starts without it.
struct RemovedFile {
  Location at;
  std::string path;
};

// An audio or MIDI file the session reads (watch mode watches it; the
// report warns when its rate is not the session's).
struct InputFile {
  Location at;
  std::string path;        // as found
  bool midi = false;
  int32_t sampleRate = 0;  // audio files
};

// A name of the session (or one the plug-in asks about) as a path: against
// the base folder unless it is absolute.
std::string resolveAgainst(const std::string& base, const std::string& path);

struct Session {
  std::string file;           // the session file as given
  // The base folder: every relative name the session uses (inputs, the
  // plug-in, outputs, generated and removed files) and every relative name
  // the plug-in asks the host to resolve (the sampler's File Name) is taken
  // against it. The session file's own folder, or the run's --out folder.
  std::string base;

  // Header.
  Location pluginAt;
  std::string plugin;         // name or path as written
  int32_t sampleRate = 44100;
  int32_t blockSize = 256;
  bool timeInfo = true;
  double tempo = 120.0;
  int64_t length = 0;         // frames
  int32_t voices = 1;
  int32_t firstClone = 0;     // -1: the host names none
  std::vector<int32_t> openOrder;
  int32_t repeat = 0;         // pins the repeating last pin gives; 0: as needed
  Location repeatAt;

  // Body.
  std::map<std::pair<int32_t, int32_t>, std::vector<SignalSegment>> signals;  // (voice, pin)
  std::vector<ValueChange> changes;  // in session order; stable-sorted by frame when rendered
  std::vector<MidiIn> midi;
  std::vector<AudioOutput> outputs;
  std::vector<MidiOutput> midiOutputs;
  std::vector<GeneratedFile> generated;
  std::vector<RemovedFile> removed;
  std::vector<InputFile> inputFiles;  // each once, in the order first read
  int32_t pinCount = 0;      // pins the instance gets (repeats included)
};

}  // namespace plughost
