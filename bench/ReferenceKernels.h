// The floors the engine figures are measured against. Each is compiled in a
// file of its own and called through a non-inlined function, like the
// plug-in's code, so the compiler cannot specialise it for the benchmark's
// constants.
#pragma once

#include <cstdint>

namespace bench {

// What a playing voice cannot avoid: one stereo frame by linear
// interpolation at a fractional position held as a double, the position
// moved by a float rate, and the loop wrap.
struct IdealVoice {
  const float* left = nullptr;
  const float* right = nullptr;
  double position = 0.0;
  float rate = 1.0f;
  double loopPoint = 0.0;
  double endPoint = 0.0;
};
void idealKernel(IdealVoice& voice, float* outLeft, float* outRight, int32_t frames);

// The floor of a take: two input channels copied into the two recording
// buffers at `writeIndex`.
void bareCopy(const float* inLeft, const float* inRight, float* left, float* right,
              int32_t writeIndex, int32_t frames);

// What a frame of a take must do at the least besides the copy: the five
// output pins written (L, R and Sync 0, Read Pos and # Samples a constant),
// and Record looked at. For comparison only; the target is the bare copy.
void takeFloor(const float* inLeft, const float* inRight, const float* record, float* left, float* right,
               int32_t writeIndex, float* const outputs[5], int32_t frames);

// The floor of a MIDI message passing a module: one call through a function
// pointer to a function that hands the message on.
using MessageSink = void (*)(void* object, int32_t message);
void storeMessage(void* object, int32_t message);

// The calls a message makes through the chooser, bare: six calls through
// function pointers, one after the other (the event entry, the two virtual
// operations, the two clock queries and the send). For comparison only.
void sixCalls(const MessageSink* sinks, void* object, int32_t message);

// The frame loops' switch of the floating-point control register, per
// process call: read it, set truncation, set it back. For comparison only.
void floatControlSwitch();

}  // namespace bench
