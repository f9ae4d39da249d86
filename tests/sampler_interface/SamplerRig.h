// A test bench for the built sampler plug-in: loads TamsorelII through the
// host library, drives its input pins from timelines and keeps every frame
// of every output pin, so a test can say "frame t of L Output holds frame k
// of the take" and check it.
//
// Time is counted in frames since the rig opened its voices ("t"); the host
// clock is kStartClock + t. Inputs are described up front:
//   - step(): a control signal that jumps to a value at frame t; the rig
//     announces the jump with a pin-status event stamped at t, as a host
//     does for a pin that changes, so the block is split there;
//   - segment(): a signal computed per frame over [from, to), with no events,
//     as a streaming audio input;
//   - list()/param(): list and float parameter changes at frame t.
// run() then processes whole host blocks (at a non-zero buffer offset, so a
// plug-in that ignores the offset reads the wrong frames), queueing each
// block's events just before the block, like a live host.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PluginLibrary.h"
#include "se1/Se1Host.h"

namespace sampler_test {

// The sampler's pins.
enum Pin : int32_t {
  kLeftIn = 0,
  kRightIn = 1,
  kPitch = 2,
  kGate = 3,
  kRecord = 4,
  kLoop = 5,
  kStartPoint = 6,
  kLoopPoint = 7,
  kEndPoint = 8,
  kReadPos = 9,
  kCrossfade = 10,
  kFindZeroX = 11,
  kFileName = 12,
  kEdit = 13,
  kSave = 14,
  kReload = 15,
  kRecMode = 16,
  kAutoRec = 17,
  kSensitivity = 18,
  kAutoRecDelay = 19,
  kLeftOut = 20,
  kRightOut = 21,
  kSync = 22,
  kReadPosOut = 23,
  kSamplesOut = 24,
  kMaxSampleMs = 25,
  kReleaseMs = 26,
  kCrossfadeMode = 27,
};

enum LoopMode : int32_t { kLoopOff = 0, kLoopOn = 1, kLoopAlternating = 2 };

constexpr uint32_t kStartClock = 1000;
constexpr int32_t kAll = tamsorel::Se1Host::kAllVoices;
// What the rig leaves in an output buffer before each block: a frame that
// still holds it afterwards was not written by the plug-in.
constexpr float kUnwritten = -777.0f;

// A status report in rig time.
struct Report {
  int64_t t;
  int32_t status;
  bool operator==(const Report& other) const { return t == other.t && status == other.status; }
};

struct RigOptions {
  int32_t voices = 1;
  int32_t blockSize = 256;
  int32_t bufferOffset = 16;
  float sampleRate = 44100.0f;
  double tempo = 120.0;
  bool timeInfo = true;
  // Off: a voice that asked to sleep is not called until an event for it is
  // queued (the host's choice after HC_SLEEP).
  bool callSleepingVoices = true;
};

class SamplerRig {
 public:
  using Signal = std::function<float(int64_t k)>;  // k counts from the segment's start

  explicit SamplerRig(const RigOptions& options = RigOptions());
  ~SamplerRig();
  SamplerRig(const SamplerRig&) = delete;
  SamplerRig& operator=(const SamplerRig&) = delete;

  // Empty when the plug-in loaded and every voice opened.
  const std::string& error() const { return m_error; }

  // ---- Inputs (voice may be kAll) --------------------------------------
  void step(int32_t voice, int32_t pin, float value, int64_t t);
  void segment(int32_t voice, int32_t pin, int64_t from, int64_t to, Signal signal);
  void list(int32_t voice, int32_t pin, int32_t item, int64_t t);
  void param(int32_t voice, int32_t pin, float value, int64_t t);

  // Processes frames up to now() + frames, in host blocks.
  void run(int64_t frames);
  // Processes until now() reaches t.
  void runTo(int64_t t) { run(t - m_now); }
  int64_t now() const { return m_now; }
  int32_t blockSize() const { return m_options.blockSize; }

  // ---- Outputs ---------------------------------------------------------
  // Frame t of an output pin as the plug-in left it (kUnwritten if not).
  float out(int32_t voice, int32_t pin, int64_t t) const;
  // What a host whose output buffers keep their last value would see: frame
  // t as written, or else the last frame written before it (0 before any).
  // A sleeping voice writes nothing and holds its last output this way.
  float held(int32_t voice, int32_t pin, int64_t t) const;
  // Status reports the voice sent for a pin, in order.
  std::vector<Report> reports(int32_t voice, int32_t pin) const;
  // The frames from..to-1 at which the Sync output holds 1.0.
  std::vector<int64_t> syncFrames(int32_t voice, int64_t from, int64_t to) const;

  tamsorel::Se1Host& host() { return *m_host; }

 private:
  struct Change {
    int64_t t;
    int64_t order;
    int32_t voice;
    int32_t pin;
    int32_t status;
    int32_t value;
  };
  struct Segment {
    int64_t from, to;
    Signal signal;
  };
  struct PinInput {
    std::map<int64_t, float> steps;  // value from each frame on
    std::vector<Segment> segments;   // the latest covering segment wins
  };

  float inputAt(int32_t voice, int32_t pin, int64_t t) const;
  void addChange(int32_t voice, int32_t pin, int32_t status, int32_t value, int64_t t);
  std::vector<int32_t> voicesOf(int32_t voice) const;

  RigOptions m_options;
  std::string m_error;
  tamsorel::PluginLibrary m_library;
  std::unique_ptr<tamsorel::Se1Host> m_host;
  std::vector<std::vector<PinInput>> m_inputs;         // [voice][pin]
  std::vector<std::vector<std::vector<float>>> m_out;  // [voice][pin - kLeftOut][t]
  std::vector<std::vector<std::vector<float>>> m_held;  // the same, unwritten frames held
  std::vector<float> m_defaults;                       // signal pin defaults
  std::vector<Change> m_changes;                       // not yet queued
  int64_t m_changeOrder = 0;
  int64_t m_now = 0;
};

// ---- Takes ------------------------------------------------------------
// A recording whose every frame tells its own index: frame k holds
// ±(offset + (k + 1) * scale), by default ±(k + 1) / 65536, exact in a float;
// negative at `negatives`, exactly 0 at `zeros` and positive elsewhere. An
// offset above the AutoRec start level makes every frame loud.
//
// The negative frames place rising zero crossings where a test wants the
// play region's seams, because every restart snaps the points to them: a
// negative frame k followed by a positive one lets an end point stay at
// k + 1 and a start or loop point stay at k.
struct Ramp {
  int32_t length = 0;
  std::vector<int32_t> negatives;
  std::vector<int32_t> zeros{};
  float scale = 1.0f / 65536.0f;
  float offset = 0.0f;

  float left(int64_t k) const;
  // The right channel differs from the left so that a swap shows.
  float right(int64_t k) const { return -0.5f * left(k); }
  // What the buffer holds at frame k after this take into silent buffers.
  float leftFrame(int64_t k) const { return k >= 0 && k < length ? left(k) : 0.0f; }
  float rightFrame(int64_t k) const { return k >= 0 && k < length ? right(k) : 0.0f; }
  // Two-frame linear interpolation, as a playhead at a fractional position reads.
  double leftAt(double position) const;
};

// Records `ramp` on the owner (voice 0) with AutoRec Off and Rec Mode
// Replace: Record steps to 1.0 at `from` and back to 0 after the take.
// Answers the frame at which the take has finished.
int64_t recordTake(SamplerRig& rig, const Ramp& ramp, int64_t from);

// Start Point or Loop Point value that lands on frame `frame` of a take of
// `length` frames once the sampler scales it by length + 1 (a third of a
// frame above it, so truncation finds the frame whatever the float rounding).
float pointValue(int32_t frame, int32_t length);
// The same for End Point, which the sampler scales by length + 1 less one.
float endValue(int32_t frame, int32_t length);

// Frame t of the voice's L and R outputs holds take frame `position`.
::testing::AssertionResult playsFrame(const SamplerRig& rig, int32_t voice, int64_t t,
                                      const Ramp& ramp, int64_t position);
// Frames [from, to) of the voice's L and R outputs are 0 as the host holds
// them (see SamplerRig::held).
::testing::AssertionResult silent(const SamplerRig& rig, int32_t voice, int64_t from, int64_t to);

// "Release ms" for a release of exactly `frames` frames.
float releaseMsFor(int32_t frames, float sampleRate);

}  // namespace sampler_test
