/*
 * Runs a plug-in and a reference model of the same sampler side by side on randomly drawn sessions
 * and reports the first place where they differ. runSession draws settings, signals and events
 * from an Entropy source, passes each to a ProductSide, which drives the plug-in through the host
 * library, and to a ReferenceSide, which drives the model and answers its host calls. After each
 * block it compares the output buffers bit by bit and then the statuses and sleeps each side sent.
 * The same entropy gives the same session, so adding, removing or reordering a draw changes
 * everything drawn after it. makeSampleFiles must have filled the sample folder first, as sessions
 * load its files by name.
 */
#include "Differential.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include "ReferenceSampler.h"
#include "se1/Se1Host.h"

namespace se1 = tamsorel::se1;

namespace differential {

namespace {
// The splitmix64 finalizer. Each step can be undone, so different inputs give different outputs; 0
// maps to 0, which is why callers add a constant first.
uint64_t mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
}  // namespace

// The constant keeps seed 0 from starting at state 0. Mixing twice sends neighbouring seeds to
// states far apart, so their streams do not look like shifted copies of each other.
SeededEntropy::SeededEntropy(uint64_t seed) : m_state(mix64(mix64(seed + 0x2545F4914F6CDD1Dull))) {}

// The state moves by a fixed odd step and so visits all 2^64 values before repeating. The result
// is bits 16 to 47 of the mixed state.
uint32_t SeededEntropy::next() {
  // splitmix64
  return static_cast<uint32_t>(mix64(m_state += 0x9E3779B97F4A7C15ull) >> 16);
}

// Takes up to four bytes, lowest first. Bytes 01 02 at the end of the data give 0x0201, or 513,
// and each draw after that gives 0, so a short input still yields a complete session.
uint32_t ByteEntropy::next() {
  uint32_t value = 0;
  for (int i = 0; i < 4 && m_at < m_size; ++i) value |= static_cast<uint32_t>(m_data[m_at++]) << (8 * i);
  return value;
}

namespace {

// ProductSide::create refuses a plug-in whose pin table has another size, since buffers and names
// here are indexed up to this count.
constexpr int32_t kPins = 28;
// Pin 5 lies in this range but is a list pin: its buffer is filled like the others, yet its signal
// never changes and its value travels by event.
constexpr int32_t kSignals = 11;  // pins 0 .. 10 carry sample buffers
constexpr int32_t kFirstOutput = 20;
constexpr int32_t kLastOutput = 24;
constexpr int32_t kFileNamePin = 12;
// Offsets are drawn from 0 to 15 and buffers hold the block size plus 16, so at least one frame
// always follows the call's frames. With a block of 256 at offset 15 the call covers frames 15 to
// 270 of 272.
constexpr int32_t kMaxOffset = 16;
// Written over every output buffer before a block, so that a frame which one side skipped shows up
// as a difference and can be named as unwritten in the message.
constexpr float kMarker = -777.0f;
constexpr float kJunk = 0.3125f;  // outside a call's frames, so a misplaced read shows
const char* const kPinNames[kPins] = {
    "L Input", "R Input", "Pitch/Speed", "Gate", "Record", "Loop", "Start Point", "Loop Point",
    "End Point", "Read Pos", "Crossfade", "Find Zero X", "File Name", "Edit", "Save", "Reload",
    "Rec Mode", "AutoRec", "AutoRec Sensitivity", "AutoRec Delay", "L Output", "R Output", "Sync",
    "Read Pos (1000s)", "# Samples (1000s)", "Max Sample ms", "Release ms", "Crossfade Mode"};

// Entries are drawn evenly, so mono.wav, listed twice, comes up twice as often. missing.wav has no
// recipe in makeSampleFiles, which makes loading a file that is not there part of the sessions.
const char* const kSampleFiles[] = {"stereo.wav", "mono.wav", "plain.wav", "outside.wav", "unordered.wav",
                                    "long.wav", "unfinished.wav", "empty.wav", "eightbit.wav", "missing.wav",
                                    "reordered.wav", "shortsmpl.wav", "twoloops.wav", "cutoff.wav",
                                    "wideformat.wav", "tinyformat.wav", "datafirst.wav", "mono.wav", ""};

// Serves two purposes: float settings travel as bit patterns in an event's integer value, and
// outputs are compared as bits so that equal NaNs match.
uint32_t bitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// ---- Sample files ------------------------------------------------------

void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
// Copies exactly four characters without a terminator, so a shorter identifier must be padded, as
// in "fmt " with its space.
void putId(std::vector<uint8_t>& b, const char* id) { b.insert(b.end(), id, id + 4); }

enum class Layout {
  Plain,       // fmt, smpl, data
  Reordered,   // smpl first, an odd-sized chunk of another kind before data
  ShortSmpl,   // a sampler chunk of 40 bytes: the loop's end and the start word missing
  TwoLoops,    // two loops: the start word belongs to the second
  CutOff,      // the data chunk claims more bytes than the file has
  WideFormat,  // an 18-byte format chunk
  TinyFormat,  // a 14-byte format chunk: malformed
  DataFirst,   // data before fmt: malformed
};

// makeSampleFiles fills this by position, so reordering the fields or inserting one would change
// the recipes without a compile error wherever the types still convert.
struct FileRecipe {
  int32_t channels = 2;
  int32_t frames = 0;
  bool sampler = true;
  int32_t start = 0, loopStart = 0, loopEnd = 0;
  int32_t bits = 16;
  bool unfinished = false;  // data size left at 0 with the frames after it
  Layout layout = Layout::Plain;
};

// The size is passed separately from the body, so a header may claim something other than what
// follows. An odd body gets a pad byte that the size does not count: the 5-byte LIST body takes 8
// + 5 + 1 = 14 bytes.
std::vector<uint8_t> chunk(const char* id, const std::vector<uint8_t>& body, uint32_t size) {
  std::vector<uint8_t> b;
  putId(b, id);
  put32(b, size);
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2 == 1) b.push_back(0);
  return b;
}

// Builds each chunk on its own and joins them in the order the layout asks for. The content
// depends only on the recipe and the salt, so the same file comes out on each run.
std::vector<uint8_t> wavBytes(const FileRecipe& r, uint32_t salt) {
  // Two channels of 16 bits give 4 bytes a frame, and so 176400 bytes a second in the header.
  const uint32_t frameBytes = static_cast<uint32_t>(r.channels * r.bits / 8);
  std::vector<uint8_t> format;
  put16(format, 1);
  put16(format, static_cast<uint32_t>(r.channels));
  put32(format, 44100);
  put32(format, 44100 * frameBytes);
  put16(format, frameBytes);
  put16(format, static_cast<uint32_t>(r.bits));
  if (r.layout == Layout::WideFormat) put16(format, 0);
  // Fourteen bytes end just before the bits-per-sample word.
  if (r.layout == Layout::TinyFormat) format.resize(14);
  std::vector<uint8_t> sampler;
  const uint32_t loops = r.layout == Layout::TwoLoops ? 2 : 1;
  for (int i = 0; i < 7; ++i) put32(sampler, 0);
  put32(sampler, loops);
  put32(sampler, 4);
  for (uint32_t loop = 0; loop < loops; ++loop) {
    put32(sampler, loop);
    put32(sampler, 0);
    // A second loop is drawn in by 7 frames at each end so that a reader taking the wrong one is
    // noticed: twoloops.wav has 1000 to 2900 and then 1007 to 2893. Negative points wrap to large
    // unsigned values, -20 to 0xFFFFFFEC.
    put32(sampler, static_cast<uint32_t>(r.loopStart + 7 * static_cast<int32_t>(loop)));
    put32(sampler, static_cast<uint32_t>(r.loopEnd - 7 * static_cast<int32_t>(loop)));
    put32(sampler, 0);
    put32(sampler, 0);
  }
  // This word follows the last loop, at byte 60 with one loop and byte 84 with two. A reader that
  // assumed a single loop would find the second loop's index at byte 60 instead.
  put32(sampler, static_cast<uint32_t>(r.start));
  // Nine words, 36 bytes, come before the loops, so 40 bytes keep only the first word of the loop.
  // Its start lies at byte 44 and everything from there on is gone.
  if (r.layout == Layout::ShortSmpl) sampler.resize(40);
  std::vector<uint8_t> data;
  uint32_t noise = salt;
  for (int32_t k = 0; k < r.frames; ++k) {
    for (int32_t c = 0; c < r.channels; ++c) {
      // One generator runs through all channels, so they get different noise. Its top ten bits,
      // less 512, add -512 to 511 to the sine.
      noise = noise * 1664525u + 1013904223u;
      const double wave = std::sin(k * (0.021 + 0.013 * c) + salt) * 20000.0;
      // The sum stays within about 20512 either way, so it fits 16 bits without clipping. Shifted
      // down for 8-bit files it runs from -81 to 80, and adding 128 gives the unsigned form that
      // WAV uses at that width.
      const int32_t v = static_cast<int32_t>(wave) + static_cast<int32_t>(noise >> 22) - 512;
      if (r.bits == 16) put16(data, static_cast<uint32_t>(v) & 0xFFFF);
      else data.push_back(static_cast<uint8_t>((v >> 8) + 128));
    }
  }
  // Only the claimed size changes; the frames are written in full in each case. cutoff.wav holds
  // 5400 bytes of data and claims 9400.
  const uint32_t dataSize = r.unfinished ? 0 : r.layout == Layout::CutOff ? static_cast<uint32_t>(data.size()) + 4000
                                                                          : static_cast<uint32_t>(data.size());
  const std::vector<uint8_t> fmt = chunk("fmt ", format, static_cast<uint32_t>(format.size()));
  const std::vector<uint8_t> smpl = r.sampler ? chunk("smpl", sampler, static_cast<uint32_t>(sampler.size())) : std::vector<uint8_t>();
  const std::vector<uint8_t> other = chunk("LIST", {'I', 'N', 'F', 'O', 'x'}, 5);
  // Assembled by hand without a pad byte, which is enough because every recipe yields an even
  // number of data bytes; eightbit.wav has 3000.
  std::vector<uint8_t> dataChunk;
  putId(dataChunk, "data");
  put32(dataChunk, dataSize);
  dataChunk.insert(dataChunk.end(), data.begin(), data.end());
  std::vector<std::vector<uint8_t>> parts;
  switch (r.layout) {
    // Without a sampler chunk, smpl is an empty vector and adds nothing wherever it is placed.
    case Layout::Reordered: parts = {smpl, fmt, other, dataChunk}; break;
    case Layout::DataFirst: parts = {dataChunk, fmt, smpl}; break;
    default: parts = {fmt, smpl, dataChunk}; break;
  }
  std::vector<uint8_t> b;
  putId(b, "RIFF");
  // A placeholder, filled in below once the total is known. The RIFF size leaves out the first 8
  // bytes and counts what was really written, even when the data chunk claims something else.
  put32(b, 0);
  putId(b, "WAVE");
  for (const auto& part : parts) b.insert(b.end(), part.begin(), part.end());
  const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
  // Copies the value in the machine's own byte order, which is right for RIFF only on a
  // little-endian target such as the x86 this harness is built for.
  std::memcpy(&b[4], &riff, 4);
  return b;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first in the expression so that the file is closed even after a short write. Its
  // result counts too, since buffered bytes may fail only then.
  return std::fclose(file) == 0 && ok;
}

// ---- What both sides are told ----------------------------------------

struct TraceEntry {
  int32_t opcode;  // HC_SEND_PIN_STATUS or HC_SLEEP
  int32_t pin;
  int32_t status;
  uint32_t clock;  // the status's clock; for a sleep the voice's host clock
  // Both sides set pin and status to 0 for a sleep, so two sleeps are equal when their clocks are.
  bool operator==(const TraceEntry& o) const {
    return opcode == o.opcode && pin == o.pin && status == o.status && clock == o.clock;
  }
};

std::string describe(const TraceEntry& e) {
  std::ostringstream s;
  if (e.opcode == se1::HC_SLEEP) {
    s << "HC_SLEEP at host clock " << e.clock;
  } else {
    s << "status " << e.status << " on pin " << e.pin << " (" << kPinNames[e.pin % kPins] << ") at clock " << e.clock;
  }
  return s.str();
}

// One side of the comparison: a host with its voices.
class Side {
 public:
  virtual ~Side() = default;
  virtual void queueEvent(int32_t voice, const se1::HostEvent& event) = 0;
  virtual void queueText(int32_t voice, int32_t pin, const std::string& text, uint32_t stamp, int32_t status) = 0;
  virtual float* pin(int32_t voice, int32_t pin) = 0;
  virtual void process(int32_t frames, int32_t offset) = 0;
  // The statuses and sleeps since the last call, per voice.
  virtual std::vector<std::vector<TraceEntry>> takeTrace() = 0;
};

// One instance configures both sides. A setting that reached only one of them would show up as a
// false difference.
struct HostSettings {
  int32_t voices = 1;
  float sampleRate = 44100.0f;
  int32_t blockSize = 256;
  int32_t bufferFrames = 256 + kMaxOffset;
  bool timeInfo = true;
  double tempo = 120.0;
  int32_t firstClone = 0;  // -1: none
  bool callSleeping = true;
  uint32_t startClock = 0;
  std::string folder;
};

class ProductSide : public Side {
 public:
  // Rate, block size and buffer length are set before create and open.
  ProductSide(se1::MainEntry entry, const HostSettings& s) : m_host(entry), m_voices(s.voices) {
    m_host.setSampleRate(s.sampleRate);
    m_host.setBlockSize(s.blockSize);
    m_host.setBufferFrames(s.bufferFrames);
    m_host.setTempo(s.tempo);
    m_host.setTimeInfoAvailable(s.timeInfo);
    m_host.setBaseFolder(s.folder);
    m_host.setCallSleepingVoices(s.callSleeping);
    // The host library's own defaults stay off because openVoice in runSession sends them to both
    // sides; otherwise the plug-in alone would get them twice.
    m_host.setSendDefaults(false);
  }
  ~ProductSide() override { m_host.closeAll(); }
  // The pin count is checked only after the host has created the voices, so pins() describes the
  // real plug-in.
  bool create() { return m_host.create(m_voices) && m_host.pins().size() == kPins; }
  std::string error() const { return m_host.error(); }
  void setFirstClone(int32_t voice) { m_host.setFirstClone(voice < 0 ? tamsorel::Se1Host::kNoVoice : voice); }
  void setClock(uint32_t clock) { m_host.setClock(tamsorel::Se1Host::kAllVoices, clock); }
  void open(int32_t voice) { m_host.openVoice(voice); }
  void close(int32_t voice) { m_host.closeVoice(voice); }
  const std::vector<tamsorel::Se1PinInfo>& pinTable() const { return m_host.pins(); }

  void queueEvent(int32_t voice, const se1::HostEvent& event) override { m_host.queueEvent(voice, event); }
  void queueText(int32_t voice, int32_t pin, const std::string& text, uint32_t stamp, int32_t status) override {
    m_host.queueText(voice, pin, text, stamp, status);
  }
  float* pin(int32_t voice, int32_t pin) override { return m_host.pinBuffer(voice, pin); }
  void process(int32_t frames, int32_t offset) override { m_host.process(frames, offset); }
  // Turns the host library's call log into the form the reference records, then clears it so that
  // the next block starts empty. Calls with other opcodes, or not tied to one of the voices, are
  // left out of the comparison.
  std::vector<std::vector<TraceEntry>> takeTrace() override {
    std::vector<std::vector<TraceEntry>> trace(static_cast<size_t>(m_voices));
    for (const tamsorel::Se1HostCall& call : m_host.calls()) {
      if (call.voice < 0 || call.voice >= m_voices) continue;
      if (call.opcode == se1::HC_SEND_PIN_STATUS) {
        // For a status call the ptr argument carries the clock. A sleep has no clock of its own,
        // so the voice's clock at the call is used.
        trace[call.voice].push_back({call.opcode, call.index, call.value, static_cast<uint32_t>(call.ptr)});
      } else if (call.opcode == se1::HC_SLEEP) {
        trace[call.voice].push_back({call.opcode, 0, 0, call.clock});
      }
    }
    m_host.clearLog();
    return trace;
  }

 private:
  tamsorel::Se1Host m_host;
  int32_t m_voices;
};

// Plays the host for the model: it owns the voices' buffers, clocks and sleep states and
// implements the calls a sampler makes. The samplers are given a reference to this object, so it
// has to stay in place while they are in use.
class ReferenceSide : public Side, public reference::ReferenceHostCalls {
 public:
  explicit ReferenceSide(const HostSettings& s) : m_settings(s) {
    for (int32_t v = 0; v < s.voices; ++v) {
      Voice voice;
      voice.sampler = std::make_unique<reference::ReferenceSampler>(*this, v);
      voice.clock = s.startClock;
      voice.buffers.assign(kPins, std::vector<float>(static_cast<size_t>(s.bufferFrames), 0.0f));
      // These pointers stay good when the voice is moved into m_voices and when that vector grows,
      // because moving a vector hands over its storage rather than copying the samples.
      for (int32_t p = 0; p < kPins; ++p) voice.pointers[p] = voice.buffers[p].data();
      m_voices.push_back(std::move(voice));
    }
    m_trace.resize(static_cast<size_t>(s.voices));
  }
  void open(int32_t voice) {
    Voice& v = m_voices[voice];
    // The rate and block size go in before open, the same order as on the product side.
    v.sampler->setSampleRate(m_settings.sampleRate);
    v.sampler->setBlockSize(m_settings.blockSize);
    v.sampler->open();
    v.open = true;
  }
  // The model is kept, as its clones may still read the recording it owned
  // (the plug-in keeps that alive for them); it is no longer called.
  void close(int32_t voice) {
    m_voices[voice].open = false;
    m_voices[voice].closed = true;
  }

  void queueEvent(int32_t voice, const se1::HostEvent& event) override {
    m_voices[voice].sampler->addEvent(event.time_stamp, event.kind, event.data1, event.data2, event.extra);
    // An event wakes a sleeping voice. needsResume is left alone, so resume runs only if at least
    // one block was really skipped in between.
    m_voices[voice].asleep = false;
  }
  void queueText(int32_t voice, int32_t pin, const std::string& text, uint32_t stamp, int32_t status) override {
    m_voices[voice].sampler->addTextEvent(stamp, pin, status, text);
    m_voices[voice].asleep = false;
  }
  float* pin(int32_t voice, int32_t pin) override { return m_voices[voice].buffers[pin].data(); }
  // Closed voices stand still, unopened ones only count time, and sleeping ones are skipped when
  // the host does not call them. The rest run a block, after resume if they missed any.
  void process(int32_t frames, int32_t offset) override {
    for (int32_t v = 0; v < static_cast<int32_t>(m_voices.size()); ++v) {
      Voice& voice = m_voices[v];
      if (voice.closed) continue;
      if (!voice.open) {
        // The clock keeps up with the host, so a voice that opens late starts at the same time as
        // the others.
        voice.clock += static_cast<uint32_t>(frames);
        continue;
      }
      if (voice.asleep && !m_settings.callSleeping) {
        voice.needsResume = true;
        voice.clock += static_cast<uint32_t>(frames);
        continue;
      }
      if (voice.needsResume) {
        voice.needsResume = false;
        voice.sampler->resume();
      }
      voice.sampler->processBlock(voice.pointers, offset, frames);
      // Advanced only after the block, so sampleTime and the clock logged for a sleep give the
      // block's first frame while the model is running.
      voice.clock += static_cast<uint32_t>(frames);
    }
  }
  std::vector<std::vector<TraceEntry>> takeTrace() override {
    // The replacement has one empty list per voice; swapping in an empty outer vector would leave
    // sendStatus and sleep nothing to index.
    std::vector<std::vector<TraceEntry>> trace(m_trace.size());
    trace.swap(m_trace);
    return trace;
  }

  // What the model asks of its host.
  uint32_t sampleTime(int32_t voice) override { return m_voices[voice].clock; }
  reference::ReferenceSampler* firstClone() override {
    const int32_t first = m_settings.firstClone;
    // A closed voice is no longer offered as the first clone, even though its model is still
    // alive. One that has not opened yet is returned.
    if (first < 0 || first >= static_cast<int32_t>(m_voices.size()) || m_voices[first].closed) return nullptr;
    return m_voices[first].sampler.get();
  }
  bool tempo(double* beatsPerMinute) override {
    // Returns without touching the output, as when a host offers no time information.
    if (!m_settings.timeInfo) return false;
    *beatsPerMinute = m_settings.tempo;
    return true;
  }
  void sendStatus(int32_t voice, int32_t pin, int32_t status, uint32_t clock) override {
    m_trace[voice].push_back({se1::HC_SEND_PIN_STATUS, pin, status, clock});
  }
  void sleep(int32_t voice) override {
    // Only a flag. The block under way runs to its end, and process looks at the flag from the
    // next block on.
    m_voices[voice].asleep = true;
    m_trace[voice].push_back({se1::HC_SLEEP, 0, 0, m_voices[voice].clock});
  }
  std::string resolveFileName(int32_t, const std::string& text) override {
    if (text.empty()) return std::string();
    std::string path = text;
    // Absolute paths are used as they are. Others are put under the folder, with a separator added
    // only if the folder does not already end in one.
    if (text[0] != '/' && !m_settings.folder.empty()) {
      const char last = m_settings.folder.back();
      path = m_settings.folder + (last == '/' || last == '\\' ? "" : "/") + text;
    }
    // The length includes a terminator, so 299 characters are the most that fit; a longer path
    // gives an empty result, not a shortened one.
    if (path.size() + 1 > 300) return std::string();
    return path;
  }

 private:
  struct Voice {
    std::unique_ptr<reference::ReferenceSampler> sampler;
    uint32_t clock = 0;
    bool open = false, closed = false, asleep = false, needsResume = false;
    std::vector<std::vector<float>> buffers;
    float* pointers[kPins] = {};
  };
  HostSettings m_settings;
  std::vector<Voice> m_voices;
  std::vector<std::vector<TraceEntry>> m_trace;
};

// ---- Signals -----------------------------------------------------------

enum class Shape { Constant, Ramp, Noise, Sine, Pulse };

// A value depends only on the parameters and the session frame, so it can be computed for any
// frame in any order, for example to learn a signal's value at the moment it will be replaced.
struct Signal {
  Shape shape = Shape::Constant;
  // Ramp starts at a and adds b per frame. Noise spreads a around b. Sine has amplitude a and a
  // period of b frames. Pulse is a for the first c of every b frames and 0 for the rest.
  float a = 0.0f, b = 0.0f, c = 0.0f;  // meaning by shape
  int64_t from = 0;                     // session frame the signal began at
  uint32_t salt = 0;

  float at(int64_t t) const {
    const int64_t k = t - from;
    switch (shape) {
      case Shape::Constant: return a;
      case Shape::Ramp: return a + b * static_cast<float>(k);
      case Shape::Noise: {
        // Hashes the session frame rather than keeping a generator, so noise needs no state. The
        // salt makes two noise signals differ at the same frame.
        uint32_t h = static_cast<uint32_t>(t) * 0x9E3779B1u ^ salt;
        h ^= h >> 15;
        h *= 0x85EBCA77u;
        h ^= h >> 13;
        // The top 24 bits fit a float exactly and scale to -1 up to just below 1, so the result
        // runs from b - a to just under b + a.
        return b + a * (static_cast<float>(h >> 8) * (2.0f / 16777216.0f) - 1.0f);
      }
      case Shape::Sine: return a * static_cast<float>(std::sin(static_cast<double>(k) * 6.283185307179586 / b));
      case Shape::Pulse: {
        // The period must be at least 1 or the remainder divides by zero; drawSignal uses 50 or
        // more. With b = 100 and c = 30, frames 0 to 29 are high and 30 to 99 are 0.
        const int64_t period = static_cast<int64_t>(b);
        return (k % period) < static_cast<int64_t>(c) ? a : 0.0f;
      }
    }
    return 0.0f;
  }
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A value listed several times is drawn that much more often; the tables below use this for
// weighting, such as 1.0 at four of the nine Gate entries.
template <size_t N>
float pick(Entropy& e, const float (&values)[N]) {
  return values[e.below(N)];
}

// A new signal for a pin, starting at session frame t.
Signal drawSignal(Entropy& e, int32_t pin, int64_t t, float current) {
  Signal s;
  s.from = t;
  s.salt = e.next();
  const uint32_t roll = e.below(100);
  switch (pin) {
    case 0:
    case 1: {  // audio inputs
      if (roll < 25) {
        s.a = 0.0f;
      } else if (roll < 60) {
        static const float amps[] = {1e-7f, 1e-5f, 5e-4f, 0.003f, 0.05f, 0.5f, 0.9f};
        s.shape = Shape::Noise;
        s.a = pick(e, amps);
      } else if (roll < 85) {
        s.shape = Shape::Sine;
        s.a = 0.01f + 0.89f * e.unit();
        s.b = static_cast<float>(e.range(20, 400));
      } else if (roll < 97) {
        // Holds small values of both signs, a denormal (1e-40) and very large ones. The denormal
        // matters because runSession sometimes has the processor treat denormals as zero.
        static const float levels[] = {1e-9f, 0.0015f, -0.0015f, 0.0025f, 0.002f, -0.002f, 0.001f, 0.3f, 1e-40f, -3.0f, 1e30f};
        s.a = pick(e, levels);
      } else {
        s.a = kNaN;
      }
      break;
    }
    case 2: {  // Pitch/Speed
      static const float values[] = {0.5f, 0.5f, 0.6f, 0.4f, 0.45f, 0.55f, 0.7f, 0.3f, 0.0f, -0.5f,
                                     -0.4f, -0.6f, 1.0f, 1.2f, -1.2f, -1.0f, 0.9f, -0.05f};
      if (roll < 80) s.a = pick(e, values);
      else if (roll < 88) s.a = 2.0f * e.unit() - 1.0f;
      else if (roll < 95) {
        s.shape = Shape::Ramp;
        // The comparison is false only for NaN. Without it a ramp that took over from a NaN signal
        // would stay NaN throughout.
        s.a = current == current ? current : 0.5f;
        // The slope has either sign: a unit of 0.75 gives 0.00001 per frame, which is 0.441 over
        // 44100 frames.
        s.b = (e.unit() - 0.5f) * 4e-5f;
      } else if (roll < 99) {
        // A new value in every frame, forwards or (half the time) backwards.
        s.shape = Shape::Noise;
        // Stays between 0.48 and 0.52, or the same range negated, so the value keeps changing but
        // never its sign.
        s.a = 0.02f;
        s.b = (s.salt & 1u) != 0 ? -0.5f : 0.5f;
      } else {
        s.a = kNaN;
      }
      break;
    }
    case 3: {  // Gate
      static const float values[] = {0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f, -0.5f, 0.0001f};
      if (roll < 93) s.a = pick(e, values);
      else if (roll < 99) {
        s.shape = Shape::Pulse;
        s.a = 1.0f;
        s.b = static_cast<float>(e.range(50, 3000));
        // The width is at most one frame short of the period, so every period has both a rising
        // and a falling edge.
        s.c = static_cast<float>(e.range(1, static_cast<int32_t>(s.b) - 1));
      } else {
        s.a = kNaN;
      }
      break;
    }
    case 4: {  // Record
      static const float values[] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.3f, -1.0f};
      s.a = roll < 98 ? pick(e, values) : kNaN;
      break;
    }
    case 6: {  // Start Point
      if (roll < 40) s.a = 0.0f;
      else if (roll < 70) s.a = 0.5f * e.unit();
      else if (roll < 90) s.a = e.unit();
      else if (roll < 95) {
        s.shape = Shape::Ramp;
        s.a = e.unit() * 0.5f;
        s.b = e.unit() * 2e-5f;
      } else {
        static const float odd[] = {-0.2f, 1.5f, kNaN, 1.0f};
        s.a = pick(e, odd);
      }
      break;
    }
    case 7: {  // Loop Point
      if (roll < 35) s.a = 0.2f;
      else if (roll < 85) s.a = e.unit();
      else if (roll < 90) s.a = roll < 88 ? 0.0f : 1.0f;
      else if (roll < 95) {
        s.shape = Shape::Ramp;
        s.a = e.unit();
        s.b = (e.unit() - 0.5f) * 4e-5f;
      } else {
        static const float odd[] = {-0.3f, 1.4f, kNaN};
        s.a = pick(e, odd);
      }
      break;
    }
    case 8: {  // End Point
      if (roll < 45) s.a = 1.0f;
      else if (roll < 85) s.a = 0.3f + 0.7f * e.unit();
      else if (roll < 92) {
        s.shape = Shape::Ramp;
        s.a = 0.5f + 0.5f * e.unit();
        // Slopes downwards, so the end moves towards the start and loop points while a voice may
        // be playing.
        s.b = -e.unit() * 2e-5f;
      } else {
        static const float odd[] = {1.3f, 0.0f, -0.1f, kNaN, 0.05f};
        s.a = pick(e, odd);
      }
      break;
    }
    case 9: {  // Read Pos
      if (roll < 45) s.a = 0.5f;
      else if (roll < 80) s.a = e.unit();
      else if (roll < 90) {
        s.shape = Shape::Ramp;
        s.a = e.unit();
        s.b = (e.unit() - 0.5f) * 1e-4f;
      } else {
        static const float odd[] = {0.0f, 1.0f, -0.3f, 2.0f, kNaN, kInf};
        s.a = pick(e, odd);
      }
      break;
    }
    case 10: {  // Crossfade
      static const float values[] = {0.2f, 0.2f, 0.2f, 0.0f, 0.05f, 0.5f, 1.0f, -0.2f, -1.0f,
                                     3.0f, 50.0f, 500.0f, 5000.0f, 1e-30f, 0.02f};
      if (roll < 96) s.a = pick(e, values);
      else if (roll < 99) {
        s.shape = Shape::Ramp;
        s.a = e.unit();
        s.b = e.unit() * 1e-4f;
      } else {
        s.a = kNaN;
      }
      break;
    }
    default: break;
  }
  return s;
}

// Frames between changes of each signal pin, on average.
const int32_t kSignalInterval[kSignals] = {3000, 4000, 5000, 2500, 6000, 0, 9000, 7000, 9000, 8000, 9000};

// These pins are driven by events alone, at a chance per block that follows from the interval.
struct ListPin {
  int32_t pin;
  int32_t interval;
};
// Save and Reload only ever switch Off here: switched On they work on the
// plug-in's own thread, and when their results land depends on timing.
const ListPin kListPins[] = {{5, 9000}, {11, 15000}, {12, 12000}, {13, 15000}, {14, 40000}, {15, 40000},
                             {16, 12000}, {17, 12000}, {18, 15000}, {19, 15000}, {25, 40000}, {26, 15000},
                             {27, 15000}};

float maxSampleMsFor(Entropy& e, float rate) {
  const uint32_t roll = e.below(100);
  // Draws a length in frames and converts it to milliseconds, so the recording room stays similar
  // in frames at any rate: 22050 frames at 44100 Hz are 500 ms, plus a fraction.
  if (roll < 80) return static_cast<float>(e.range(2200, 30000)) * 1000.0f / rate + e.unit();
  static const float odd[] = {0.0f, -5.0f, 1e12f, kNaN, kInf, 15000.0f, 100.0f};
  return pick(e, odd);
}

// Returns the raw integer an event carries. isFloat marks a value that is really a float's bits,
// and text is written for the file name pin only, where the returned 0 goes unused.
int32_t listValue(Entropy& e, int32_t pin, float rate, bool* isFloat, std::string* text) {
  *isFloat = false;
  switch (pin) {
    case 5: return e.range(0, 2);
    case 11:
    case 13:
    case 16:
    case 17:
    case 27: return e.range(0, 1);
    case 18: return e.range(0, 7);
    case 19: {
      static const int32_t delays[] = {0, 1, 2, 4, 8, 12, 16};
      // The bound 7 must match the number of delays above.
      return delays[e.below(7)];
    }
    case 12: *text = kSampleFiles[e.below(sizeof kSampleFiles / sizeof kSampleFiles[0])]; return 0;
    case 25: *isFloat = true; return static_cast<int32_t>(bitsOf(maxSampleMsFor(e, rate)));
    case 26: {
      *isFloat = true;
      static const float values[] = {0.0f, 1.0f, 5.0f, 20.0f, 100.0f, 500.0f, 5000.0f, kNaN, -3.0f, 37.7f};
      return static_cast<int32_t>(bitsOf(pick(e, values)));
    }
    // Covers pins 14 and 15, whose value runSession chooses itself.
    default: return 0;
  }
}

// 85 in 100 are single changes, 10 streaming and 5 static. For a random change the status is drawn
// apart from the signal's shape, so it need not describe what the buffer really does.
int32_t drawStatus(Entropy& e) {
  const uint32_t roll = e.below(100);
  return roll < 85 ? se1::ST_ONE_CHANGE : roll < 95 ? se1::ST_STREAMING : se1::ST_STATIC;
}

// Sends every event to both sides so that neither can miss one; code that queued on one side
// directly would break the comparison. It holds references, so both sides must outlive it.
struct Sides {
  ProductSide& product;
  ReferenceSide& reference;
  bool verbose = std::getenv("TAMSOREL_DIFFERENTIAL_VERBOSE") != nullptr;
  void status(int32_t voice, int32_t pin, int32_t status, int32_t value, uint32_t stamp) {
    if (verbose) {
      // Whether the value is a number or a float's bits depends on the pin, so the log shows both
      // readings.
      float f;
      std::memcpy(&f, &value, sizeof f);
      std::fprintf(stderr, "event voice %d pin %d (%s) status %d value %d / %g stamp %u\n", voice, pin, kPinNames[pin],
                   status, value, f, stamp);
    }
    event(voice, {stamp, se1::EK_PIN_STATUS, status, value, pin});
  }
  void event(int32_t voice, const se1::HostEvent& event) {
    // Pin statuses have already been printed in more detail by status.
    if (verbose && event.kind != se1::EK_PIN_STATUS)
      std::fprintf(stderr, "event voice %d kind %d stamp %u\n", voice, event.kind, event.time_stamp);
    product.queueEvent(voice, event);
    reference.queueEvent(voice, event);
  }
  void text(int32_t voice, int32_t pin, const std::string& text, uint32_t stamp, int32_t status) {
    if (verbose) std::fprintf(stderr, "event voice %d pin %d text %s stamp %u\n", voice, pin, text.c_str(), stamp);
    product.queueText(voice, pin, text, stamp, status);
    reference.queueText(voice, pin, text, stamp, status);
  }
};

std::string compareTraces(const std::vector<std::vector<TraceEntry>>& product,
                          const std::vector<std::vector<TraceEntry>>& reference) {
  for (size_t v = 0; v < product.size(); ++v) {
    const auto& p = product[v];
    const auto& r = reference[v];
    // Runs to the longer list, so a call that only one side made is reported against "nothing".
    // Order counts as well as content.
    const size_t n = std::max(p.size(), r.size());
    for (size_t i = 0; i < n; ++i) {
      if (i < p.size() && i < r.size() && p[i] == r[i]) continue;
      std::ostringstream s;
      s << "voice " << v << ", host call " << i << " of the block: plug-in "
        << (i < p.size() ? describe(p[i]) : "nothing") << ", reference " << (i < r.size() ? describe(r[i]) : "nothing");
      return s.str();
    }
  }
  return std::string();
}

}  // namespace

bool makeSampleFiles(const std::string& folder) {
  struct Named {
    const char* name;
    FileRecipe recipe;
  };
  // Besides regular files there are points outside the sample (outside.wav: start 5000 of 3500
  // frames, loop from -20 to 9000), points in reverse order (unordered.wav: 3000, 2000, 1000) and
  // end points of 0.
  const Named files[] = {
      {"stereo.wav", {2, 4000, true, 100, 1500, 3800}},
      {"mono.wav", {1, 3000, true, 0, 500, 0}},
      {"plain.wav", {2, 2500, false}},
      {"outside.wav", {2, 3500, true, 5000, -20, 9000}},
      {"unordered.wav", {2, 3200, true, 3000, 2000, 1000}},
      {"long.wav", {1, 40000, true, 200, 20000, 39000}},
      {"unfinished.wav", {2, 2600, true, 0, 0, 0, 16, true}},
      {"empty.wav", {2, 0, true, 0, 0, 0}},
      {"eightbit.wav", {1, 3000, true, 0, 0, 0, 8}},
      {"reordered.wav", {1, 2800, true, 30, 900, 2500, 16, false, Layout::Reordered}},
      {"shortsmpl.wav", {2, 3300, true, 40, 1200, 3000, 16, false, Layout::ShortSmpl}},
      {"twoloops.wav", {2, 3100, true, 500, 1000, 2900, 16, false, Layout::TwoLoops}},
      {"cutoff.wav", {1, 2700, true, 0, 100, 0, 16, false, Layout::CutOff}},
      {"wideformat.wav", {2, 2900, true, 10, 20, 2000, 16, false, Layout::WideFormat}},
      {"tinyformat.wav", {2, 2900, true, 0, 0, 0, 16, false, Layout::TinyFormat}},
      {"datafirst.wav", {2, 2900, true, 0, 0, 0, 16, false, Layout::DataFirst}},
  };
  // Each file gets the next salt, so no two share their samples. Inserting a file in the middle
  // changes the content of those after it.
  uint32_t salt = 1;
  for (const Named& f : files) {
    if (!writeFile(folder + "/" + f.name, wavBytes(f.recipe, salt++))) return false;
  }
  return true;
}

// Returns an empty string when both sides agree to the end, otherwise a message about the first
// difference; nothing after it is run. The plug-in's output and the model's are compared after
// every block, so the message names the block where they first parted.
std::string runSession(se1::MainEntry plugin, Entropy& e, const SessionOptions& options, const std::string& label) {
  HostSettings settings;
  settings.voices = e.range(1, 3);
  static const float rates[] = {8000.0f, 11025.0f, 22050.0f, 22050.5f, 32000.0f, 44100.0f, 44100.0f, 48000.0f, 96000.0f};
  settings.sampleRate = pick(e, rates);
  // Falls back to the lowest rate instead of drawing again, so the number of draws does not depend
  // on the option.
  if (settings.sampleRate > options.maxSampleRate) settings.sampleRate = rates[0];
  const uint32_t sizeRoll = e.below(100);
  if (sizeRoll < 15) settings.blockSize = e.range(1, 8);
  else if (sizeRoll < 45) settings.blockSize = e.range(9, 512);
  else {
    static const int32_t sizes[] = {32, 64, 128, 256, 512};
    settings.blockSize = sizes[e.below(5)];
  }
  // Leaves room for the largest offset plus at least one frame behind the call, where a stray
  // write can be seen.
  settings.bufferFrames = settings.blockSize + kMaxOffset;
  settings.timeInfo = !e.chance(0.25);
  static const double oddTempos[] = {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), 1e40, 1000.0, 1.0};
  // Half the sessions run at 120, 45 in 100 between 40 and 240, and the remaining 5 in 100 at a
  // tempo no ordinary song has.
  settings.tempo = e.chance(0.5) ? 120.0 : e.chance(0.9) ? 40.0 + 200.0 * e.unit() : oddTempos[e.below(6)];
  settings.firstClone = e.chance(0.08) ? -1 : e.range(0, settings.voices - 1);
  settings.callSleeping = e.chance(0.5);
  // Nearly a third of the sessions start within 60000 frames of the 32-bit wrap: 100 frames before
  // it is 4294967196, and the clock passes 0 after 100 frames. Time stamps must be compared with
  // that in mind.
  settings.startClock = e.chance(0.3) ? 0u - static_cast<uint32_t>(e.range(0, 60000)) : e.below(1000000);
  settings.folder = options.sampleFolder;
  const int64_t totalFrames = e.range(3000, static_cast<int32_t>(std::max<int64_t>(3000, options.maxFrames)));
  // Calm sessions let a voice play whole passes and loops undisturbed; busy
  // ones change something every few hundred frames.
  const uint32_t paceRoll = e.below(100);
  // Multiplies the mean time between changes: 30 in 100 sessions are four times calmer, 20 in 100
  // twice as busy.
  const double pace = options.pace * (paceRoll < 30 ? 4.0 : paceRoll < 50 ? 0.5 : 1.0);
  const bool fixedOffset = e.chance(0.6);
  const int32_t sessionOffset = e.range(0, kMaxOffset - 1);

  // The host's own floating-point setting: any rounding, sometimes with
  // denormals flushed; exceptions masked. The plug-in computes its settings
  // under it and must leave it as it found it.
  const unsigned hostMxcsr = 0x1F80u | (e.chance(0.3) ? e.below(4) << 13 : 0u) | (e.chance(0.1) ? 0x8040u : 0u);
  const unsigned savedMxcsr = _mm_getcsr();
  // Restores the caller's setting on every return. Being declared before the two sides it is
  // destroyed after them, so the voices are still closed under the session's setting.
  struct RestoreMxcsr {
    unsigned saved;
    ~RestoreMxcsr() { _mm_setcsr(saved); }
  } restore{savedMxcsr};
  _mm_setcsr(hostMxcsr);

  ProductSide product(plugin, settings);
  if (!product.create()) return label + ": the plug-in could not be created: " + product.error();
  ReferenceSide reference(settings);
  Sides sides{product, reference};
  if (sides.verbose)
    std::fprintf(stderr, "session: %d voices, first clone %d, rate %g, block size %d, time info %d tempo %g, call sleeping %d, %lld frames\n",
                 settings.voices, settings.firstClone, settings.sampleRate, settings.blockSize, settings.timeInfo,
                 settings.tempo, settings.callSleeping, static_cast<long long>(totalFrames));
  product.setFirstClone(settings.firstClone);
  // The reference took its start clock from the settings; the plug-in's host has to be told.
  product.setClock(settings.startClock);

  // Most voices open before the first block, in any order; some open later
  // or close before the end (an owner too: its clones play on).
  std::vector<int64_t> openAt(settings.voices, 0), closeAt(settings.voices, totalFrames);
  for (int32_t v = 0; v < settings.voices; ++v) {
    if (e.chance(0.2)) openAt[v] = e.range(1, static_cast<int32_t>(totalFrames * 3 / 5));
    // Always later than the opening, and an unchanged closeAt equals totalFrames, which the loop
    // never reaches, so such a voice stays open until the product side is destroyed.
    if (e.chance(0.12)) closeAt[v] = e.range(static_cast<int32_t>(openAt[v]) + 1, static_cast<int32_t>(totalFrames));
  }
  std::vector<int32_t> order;
  for (int32_t v = 0; v < settings.voices; ++v) order.push_back(v);
  // A Fisher-Yates shuffle, so each order of opening can occur.
  for (int32_t i = settings.voices - 1; i > 0; --i) std::swap(order[i], order[e.below(static_cast<uint32_t>(i + 1))]);
  openAt[order[0]] = 0;  // the host makes its pin buffers as the first voice opens
  std::vector<bool> isOpen(settings.voices, false);
  // Each voice gets every setting's default as it opens, as a host sends
  // them (parameters first), and the session's own start values.
  auto openVoice = [&](int32_t v, uint32_t clock0) {
    isOpen[v] = true;
    product.open(v);
    reference.open(v);
    // Two passes over the table, parameters and then inputs. Sample pins are skipped because their
    // defaults go into the buffers as signals.
    for (int32_t direction : {se1::DR_PARAMETER, se1::DR_IN}) {
      for (const tamsorel::Se1PinInfo& pin : product.pinTable()) {
        if (pin.direction != direction || pin.datatype == se1::DT_FSAMPLE) continue;
        if (pin.datatype == se1::DT_TEXT) sides.text(v, pin.index, pin.defaultText, clock0, se1::ST_ONE_CHANGE);
        else sides.status(v, pin.index, se1::ST_ONE_CHANGE, pin.defaultEventValue, clock0);
      }
    }
    // The session's own values follow the defaults with the same time stamp, so they are queued
    // behind the values they replace.
    if (e.chance(0.7)) sides.status(v, 25, se1::ST_ONE_CHANGE, static_cast<int32_t>(bitsOf(maxSampleMsFor(e, settings.sampleRate))), clock0);
    if (e.chance(0.7)) {
      bool isFloat;
      std::string text;
      sides.status(v, 26, se1::ST_ONE_CHANGE, listValue(e, 26, settings.sampleRate, &isFloat, &text), clock0);
    }
    if (e.chance(0.5)) sides.status(v, 17, se1::ST_ONE_CHANGE, 0, clock0);
    if (e.chance(0.6)) sides.status(v, 5, se1::ST_ONE_CHANGE, e.range(0, 2), clock0);
  };
  for (int32_t v : order) {
    if (openAt[v] == 0) openVoice(v, settings.startClock);
  }

  // Signals: pin defaults first.
  std::vector<std::vector<Signal>> signals(settings.voices, std::vector<Signal>(kSignals));
  for (const tamsorel::Se1PinInfo& pin : product.pinTable()) {
    if (pin.index < kSignals && pin.datatype == se1::DT_FSAMPLE) {
      for (auto& voice : signals) voice[pin.index].a = pin.defaultSample;
    }
  }
  // Most sessions begin with a take on the owner and a held gate on every
  // voice once it is over, so that playback is the rule rather than luck.
  struct Planned {
    int64_t t;
    int32_t voice, pin;
    float value;
  };
  std::vector<Planned> planned;
  // Without a first clone the voice that opens first takes this part.
  const int32_t owner = settings.firstClone >= 0 ? settings.firstClone : order[0];
  if (e.chance(0.6)) {
    const int64_t from = e.range(0, 500), to = from + e.range(2100, 9000);
    sides.status(owner, 17, se1::ST_ONE_CHANGE, 0, settings.startClock);  // AutoRec Off
    planned.push_back({from, owner, 0, kNaN});                            // loud input (below)
    planned.push_back({from, owner, 4, 1.0f});
    planned.push_back({to, owner, 4, 0.0f});
    // The gates rise 1 to 400 frames after the take ends, at a different moment for each voice.
    for (int32_t v = 0; v < settings.voices; ++v) planned.push_back({to + e.range(1, 400), v, 3, 1.0f});
    if (e.chance(0.3)) {
      // Later, under the held gate, Record at a value that starts no take
      // silences the owner for a while; it plays on from where it stood
      // (the gate never fell, so no restart), and when its gate falls it
      // must release as a voice that played.
      const int64_t silenced = to + 400 + e.range(100, 3000), playsOn = silenced + e.range(1, 600);
      planned.push_back({silenced, owner, 4, -1.0f});
      planned.push_back({playsOn, owner, 4, 0.0f});
      planned.push_back({playsOn + e.range(50, 3000), owner, 3, 0.0f});
    }
  }

  int64_t t = 0;
  int64_t block = 0;
  uint32_t clock = settings.startClock;
  while (t < totalFrames) {
    for (int32_t v : order) {
      // openAt drops to 0 on opening, so a voice that has been closed does not open again.
      if (!isOpen[v] && openAt[v] > 0 && openAt[v] <= t) {
        openAt[v] = 0;
        openVoice(v, clock);
      }
      if (isOpen[v] && closeAt[v] <= t) {
        isOpen[v] = false;
        product.close(v);
        reference.close(v);
      }
    }
    // One block in ten is cut short and two in a hundred have no frames at all; the rest are full.
    // An empty block still makes both process calls and both comparisons.
    const uint32_t frameRoll = e.below(100);
    int32_t frames = settings.blockSize;
    if (frameRoll < 10) frames = e.range(1, settings.blockSize);
    else if (frameRoll < 12) frames = 0;
    const int32_t offset = fixedOffset ? sessionOffset : e.range(0, kMaxOffset - 1);

    // Changes in this block: per voice and signal, frame k of the block
    // switches to a new signal, announced by an event or not.
    struct Change {
      int32_t frame;
      int32_t pin;
      Signal signal;
    };
    for (int32_t v = 0; v < settings.voices; ++v) {
      std::vector<Change> changes;
      for (const Planned& plan : planned) {
        // The window includes its first frame and excludes its last, so a plan falls into one
        // block only, and never into an empty one. Plans for a voice that is not open at that time
        // are dropped.
        if (plan.voice != v || plan.t < t || plan.t >= t + frames || !isOpen[v]) continue;
        Signal s;
        s.from = plan.t;
        s.a = plan.value;
        // True only for NaN, the mark for loud input, which becomes noise of amplitude 0.6.
        if (plan.pin == 0 && plan.value != plan.value) {
          s.shape = Shape::Noise;
          s.a = 0.6f;
          s.salt = e.next();
        }
        // A plan for frame 700 in a block that starts at 512 takes effect at frame 188, and its
        // event carries the block's clock plus 188.
        const int32_t k = static_cast<int32_t>(plan.t - t);
        sides.status(v, plan.pin, se1::ST_ONE_CHANGE, static_cast<int32_t>(bitsOf(s.at(plan.t))), clock + static_cast<uint32_t>(k));
        changes.push_back({k, plan.pin, s});
      }
      if (frames > 0 && isOpen[v]) {
        for (int32_t p = 0; p < kSignals; ++p) {
          if (kSignalInterval[p] == 0) continue;
          // Gives the interval as a mean: 256 frames against 3000 is a chance of about 0.085 per
          // block, or 0.021 at four times the pace.
          if (!e.chance(frames / (kSignalInterval[p] * pace))) continue;
          const int32_t k = e.range(0, frames - 1);
          Signal s = drawSignal(e, p, t + k, signals[v][p].at(t + k));
          // A quarter of the changes appear in the buffer without an event, so both sides must
          // agree on input that moves unannounced.
          if (e.chance(0.75)) {
            sides.status(v, p, drawStatus(e), static_cast<int32_t>(bitsOf(s.at(t + k))), clock + static_cast<uint32_t>(k));
          }
          changes.push_back({k, p, s});
          if (sides.verbose)
            std::fprintf(stderr, "signal voice %d pin %d (%s) from clock %u shape %d a %g b %g c %g\n", v, p, kPinNames[p],
                         clock + static_cast<uint32_t>(k), static_cast<int>(s.shape), s.a, s.b, s.c);
        }
        for (const ListPin& list : kListPins) {
          if (!e.chance(frames / (list.interval * pace))) continue;
          uint32_t stamp = clock + static_cast<uint32_t>(e.range(0, frames - 1));
          const uint32_t when = e.below(100);
          // Four stamps in a hundred lie up to 300 frames before the block and four at or after
          // its end, so late and early events are covered. The unsigned arithmetic wraps along
          // with the clock.
          if (when < 4) stamp = clock - static_cast<uint32_t>(e.range(1, 300));
          else if (when < 8) stamp = clock + static_cast<uint32_t>(frames + e.range(0, 600));
          bool isFloat;
          std::string text;
          int32_t value = listValue(e, list.pin, settings.sampleRate, &isFloat, &text);
          // Numbers outside a list's range. Float settings are left out, since any bits would do
          // as a float and they have their own odd values.
          if (!isFloat && e.chance(0.03)) value = e.chance(0.5) ? e.range(0, 9) : static_cast<int32_t>(e.next());
          // Has to come after the random values above, which could otherwise switch Save or Reload
          // on.
          if (list.pin == 14 || list.pin == 15) value = e.chance(0.5) ? 0 : 0x10000;  // Off, also by its low 16 bits
          if (list.pin == kFileNamePin) sides.text(v, list.pin, text, stamp, se1::ST_ONE_CHANGE);
          else sides.status(v, list.pin, drawStatus(e), value, stamp);
        }
      }
      // Events the sampler has no use for still split blocks and keep a
      // voice awake: MIDI, unknown kinds, statuses for output pins and for
      // pins it does not have.
      if (frames > 0 && isOpen[v] && e.chance(static_cast<double>(frames) / 20000.0)) {
        const uint32_t stamp = clock + static_cast<uint32_t>(e.range(0, frames - 1));
        const uint32_t roll = e.below(4);
        if (roll == 0) sides.event(v, {stamp, se1::EK_MIDI, 0x90 | static_cast<int32_t>(e.below(0x7F7F) << 8), 0x40, 0});
        else if (roll == 1) sides.event(v, {stamp, 1 + 2 * e.range(1, 5), 0, 0, 3});
        else {
          // Output pins 20 to 24 and three numbers outside the table; the draw below relies on
          // there being eight.
          static const int32_t pins[] = {20, 21, 22, 23, 24, 28, 100, -1};
          sides.status(v, pins[e.below(8)], drawStatus(e), 0, stamp);
        }
      }
      // Inputs, the same on both sides, junk around the call's frames.
      for (int32_t p = 0; p < kSignals; ++p) {
        float* a = product.pin(v, p);
        float* b = reference.pin(v, p);
        std::fill(a, a + settings.bufferFrames, kJunk);
        std::fill(b, b + settings.bufferFrames, kJunk);
        for (int32_t i = 0; i < frames; ++i) {
          for (const Change& c : changes) {
            // Several changes may hit the same pin and frame; the last in the list wins, so a
            // random change replaces a planned one there.
            if (c.pin == p && c.frame == i) signals[v][p] = c.signal;
          }
          // Computed once and stored twice, so the two inputs agree bit for bit whatever rounding
          // the session has set.
          const float value = signals[v][p].at(t + i);
          a[offset + i] = value;
          b[offset + i] = value;
        }
      }
      for (int32_t p = kFirstOutput; p <= kLastOutput; ++p) {
        // Refilled before each block; otherwise output left over from the previous one could hide
        // a frame that was not written.
        std::fill(product.pin(v, p), product.pin(v, p) + settings.bufferFrames, kMarker);
        std::fill(reference.pin(v, p), reference.pin(v, p) + settings.bufferFrames, kMarker);
      }
    }

    product.process(frames, offset);
    reference.process(frames, offset);

    for (int32_t v = 0; v < settings.voices; ++v) {
      for (int32_t p = kFirstOutput; p <= kLastOutput; ++p) {
        const float* a = product.pin(v, p);
        const float* b = reference.pin(v, p);
        // Covers the whole buffer, not only the call's frames, so a write before the offset or
        // past the end is found too. Such a frame is reported with a negative number or one beyond
        // the block's length.
        for (int32_t i = 0; i < settings.bufferFrames; ++i) {
          // Compared as bits: two NaNs with the same bits agree, while 0.0 and -0.0 differ.
          if (bitsOf(a[i]) == bitsOf(b[i])) continue;
          std::ostringstream s;
          s.precision(9);
          s << label << ": block " << block << " (host clock " << clock << ", " << frames << " frames at offset "
            << offset << "), voice " << v << ", pin " << p << " (" << kPinNames[p] << "), frame " << (i - offset)
            << " of the block (session frame " << (t + i - offset) << "): plug-in " << a[i] << ", reference " << b[i]
            << (a[i] == kMarker ? " (plug-in left it unwritten)" : b[i] == kMarker ? " (reference left it unwritten)" : "");
          return s.str();
        }
      }
    }
    // Taken in every block, even when the outputs agree, because taking a trace also empties it
    // for the next block.
    const std::string traceDifference = compareTraces(product.takeTrace(), reference.takeTrace());
    if (!traceDifference.empty()) {
      std::ostringstream s;
      s << label << ": block " << block << " (host clock " << clock << ", " << frames << " frames at offset " << offset
        << "): " << traceDifference;
      return s.str();
    }
    t += frames;
    // Meant to wrap at 2^32, unlike t, which is 64 bits wide and counts the session's frames from
    // 0.
    clock += static_cast<uint32_t>(frames);
    ++block;
  }
  return std::string();
}

}  // namespace differential
