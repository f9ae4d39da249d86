// The floors the figures are measured against. Each is compiled in a file of
// its own and called through a non-inlined function, like the plug-in's code,
// so the compiler cannot specialise it for the benchmark's constants.
//
// The fair floors do exactly the work a figure cannot leave out, written as
// well as we can write it: frame pairs in SSE2 lanes where that is faster,
// every output a frame has, the calls a message must make.
// The older, plainer floors stay beside them for comparison.
#pragma once

#include <cstdint>

#include "se2/Se2Abi.h"

namespace bench {

// ---- Playing voices ----------------------------------------------------

// What a playing voice cannot avoid: one frame by linear interpolation at a
// fractional position held as a double, the position moved by a float rate,
// and the loop mode's wrap or turn.
struct IdealVoice {
  const float* left = nullptr;
  const float* right = nullptr;
  double position = 0.0;
  float rate = 1.0f;
  float sign = 1.0f;         // direction of an alternating loop
  double startPoint = 0.0;
  double loopPoint = 0.0;
  double endPoint = 0.0;
  // The loop crossfade: frames past fadeStart blend in the frame at
  // position - fadeStart + loopPoint - fadeLength with weight
  // (position - fadeStart) * fadeSlope, at most 1.
  double fadeStart = 0.0;
  double fadeLength = 0.0;
  double fadeSlope = 1.0;
  // Pitch/Speed of each frame of the block and the pitch table (513
  // entries), for the shape whose rate changes in every frame.
  const float* pitch = nullptr;
  const float* pitchTable = nullptr;
};

// The pitch table: entry i is 2 to the power 10 (i / 256 - 1) - 5.
void fillPitchTable(float* table /* 513 entries */);

// The first floor: stereo, Loop On, L and R written, one frame per turn of a
// scalar loop. Kept for comparison with earlier figures.
void idealKernel(IdealVoice& voice, float* outLeft, float* outRight, int32_t frames);

// The same work two frames per turn in SSE2 lanes (positions still added one
// frame at a time, as they must be to give the same positions).
void idealKernelPaired(IdealVoice& voice, float* outLeft, float* outRight, int32_t frames);

// What a steady frame must do in each configuration a voice plays: read
// (two interpolations, one for mono, four in the crossfade zone), move, and
// write every output the frame has: L, R, Sync (0) and Read Pos (the
// position in thousands of frames, as float).
enum class IdealShape : int32_t {
  LoopOn = 0,       // stereo, Loop On
  LoopOnMono = 1,   // one channel read, on both outputs
  LoopOnFade = 2,   // stereo, Loop On, inside the crossfade zone
  LoopOff = 3,      // stereo, Loop Off: the pass stops at the end point
  Alternating = 4,  // stereo, turning at the loop and end points
  LoopOnPitch = 5,  // stereo, Loop On, the rate computed from Pitch/Speed in every frame
};
struct IdealOutputs {
  float* left;
  float* right;
  float* sync;
  float* readPos;
};
// One frame per turn.
void idealVoiceScalar(IdealShape shape, IdealVoice& voice, const IdealOutputs& out, int32_t frames);
// Two frames per turn in SSE2 lanes.
void idealVoicePaired(IdealShape shape, IdealVoice& voice, const IdealOutputs& out, int32_t frames);

// What a steady block must do besides playing: find out that no control
// changed (Pitch/Speed, Start Point, Loop Point, End Point, Read Pos and
// Crossfade equal to their last values, Record 0, Gate up, in every frame)
// and, for the owner, write "# Samples (1000s)" in every frame. Eight frames
// per test in SSE2. Answers whether the block is steady.
struct SteadyPins {
  const float* controls[6];  // Pitch, Start, Loop, End, Read Pos, Crossfade
  const float* record;
  const float* gate;
  float last[6];
  float* samplesOut;
  float samples;
};
bool steadyTestFloor(const SteadyPins& pins, int32_t frames);

// ---- Recording -----------------------------------------------------------

// The first floor of a take: two input channels copied into the two
// recording buffers at `writeIndex`.
void bareCopy(const float* inLeft, const float* inRight, float* left, float* right,
              int32_t writeIndex, int32_t frames);

// What a frame of a replace take must do: store the two inputs in the
// recording, write the five output pins (L, R and Sync 0, Read Pos and
// # Samples a constant), look at Record, and count the quiet frames at the
// end of the stretch. With the library's memcpy and memset.
struct TakeOutputs {
  float* pins[5];
  float readPos;
  float samples;
};
int32_t takeFloor(const float* inLeft, const float* inRight, const float* record, float* left, float* right,
                  int32_t writeIndex, const TakeOutputs& out, int32_t frames);
// The same work in one SSE2 pass over the frames.
int32_t takeFloorOnePass(const float* inLeft, const float* inRight, const float* record, float* left,
                         float* right, int32_t writeIndex, const TakeOutputs& out, int32_t frames);

// What a take must also keep for the region's snaps, so that a restart never
// walks the recording: for every run of 64 frames of the left channel, how
// many rising crossings of each of the two kinds it holds (a frame below zero
// followed by one at or above it; one at or below zero followed by one
// above), and a bit per run that holds any. `from`..`to` are the frames
// written; the pairs they are part of are counted again, 64 frames at a
// time, in SSE2.
struct RunIndex {
  uint8_t* counts[2];  // per run, by kind
  uint32_t* bits[2];   // 32 runs to a word, by kind
};
void countRunsFloor(const float* left, int32_t from, int32_t to, const RunIndex& index);
// The same, one pair at a time, for the check.
void countRunsPlain(const float* left, int32_t from, int32_t to, const RunIndex& index);

// ---- The chooser -----------------------------------------------------------

// The first floor of a MIDI message passing a module: one call through a
// function pointer to a function that hands the message on.
using MessageSink = void (*)(void* object, int32_t message);
void storeMessage(void* object, int32_t message);

// Six bare calls through function pointers, one after the other. Kept for
// comparison.
void sixCalls(const MessageSink* sinks, void* object, int32_t message);

// The calls a message must make through a second-generation module, each
// with its real shape: the host calls the record's event entry with the
// event; the entry calls the module's virtual event handler, which asks the
// host for the sample clock (the event must apply now) and calls the virtual
// MIDI handler; that tests the input and the channel, asks the host for the
// clock again (a message is never sent into the past) and hands the message
// to the host's MIDI call. `callback` is the host's own.
struct FloorEvent {
  uint32_t timeStamp;
  int32_t type;
  int32_t message;
  int32_t input;
  intptr_t extra;
};
using FloorHostCall = tamsorel::se2::HostCallback;
using FloorEventEntry = void (*)(void* object, FloorEvent* event);
struct MessageFloor {
  void* object;           // the module
  FloorEventEntry entry;  // the record's event entry
};
// Made once; the module chooses input `input` and MIDI channel `channel`.
MessageFloor makeMessageFloor(FloorHostCall callback, int32_t input, int32_t channel);
void destroyMessageFloor(MessageFloor& floor);

// What a sleeping owner must do per block, as a bare process function
// called through a pointer: look at Gate and Record of every frame for a
// reason to wake (a gate rising from 0, Record up). Answers the first frame
// that wakes, or -1.
using WakeScan = int32_t (*)(const float* gate, const float* record, float lastGate, int32_t frames);
int32_t wakeScan(const float* gate, const float* record, float lastGate, int32_t frames);

// The frame loops' switch of the floating-point control register, per
// process call: read it, set truncation, set it back. For comparison only.
void floatControlSwitch();

// ---- Files -----------------------------------------------------------------

// 16-bit stereo frames (interleaved, little-endian) to two float arrays,
// v / 32768: one frame per turn, and four frames per turn in SSE2.
void pcmToFloatsScalar(const int16_t* values, float* left, float* right, int32_t frames);
void pcmToFloatsSse2(const int16_t* values, float* left, float* right, int32_t frames);

// Two float arrays to 16-bit stereo frames: times 32767, rounded to nearest
// (the default rounding), saturated, NaN as 0. Scalar and SSE2.
void floatsToPcmScalar(const float* left, const float* right, int16_t* values, int32_t frames);
void floatsToPcmSse2(const float* left, const float* right, int16_t* values, int32_t frames);

}  // namespace bench
