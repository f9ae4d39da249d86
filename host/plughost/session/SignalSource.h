// What feeds a signal pin over one stretch of the timeline: a constant, a
// linear span, a sine, a ramp, noise or a channel of an audio file.
//
// Values are in the pins' own units, 1.0 = 10 volts. Every source computes a
// frame from its position alone (frames since the stretch began), never by
// accumulating from the previous frame, so the result is the same whatever
// the block size.
#pragma once

#include <cstdint>
#include <memory>

#include "files/WavCodec.h"

namespace plughost {

class SignalSource {
 public:
  virtual ~SignalSource() = default;
  // Fills out[0..count) with the frames at positions start .. start+count-1.
  // [render loop] Allocates nothing.
  virtual void render(float* out, int32_t count, int64_t start) const = 0;
  // True when the value changes from frame to frame, so the host announces
  // the pin as streaming rather than as one change.
  virtual bool changing() const = 0;
};

std::shared_ptr<SignalSource> makeConstant(float value);
// from at position 0 to to at position frames (reached only by the constant
// that follows a span on the timeline), linearly.
std::shared_ptr<SignalSource> makeSpan(float from, float to, int64_t frames);
// offset + amplitude * sin(2 pi * cyclesPerFrame * position + phase radians).
std::shared_ptr<SignalSource> makeSine(double cyclesPerFrame, double amplitude, double offset, double phase);
// A sawtooth: from .. to over period frames, then from again.
std::shared_ptr<SignalSource> makeRamp(double from, double to, int64_t period);
// White noise, uniform in offset +- amplitude, the same for the same seed.
std::shared_ptr<SignalSource> makeNoise(double amplitude, double offset, uint64_t seed);
// One channel of decoded audio; silence after its end unless it loops.
std::shared_ptr<SignalSource> makeFilePlayer(std::shared_ptr<const AudioData> audio, int32_t channel, bool loop);

}  // namespace plughost
