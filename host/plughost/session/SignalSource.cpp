/*
 * Computes the sample values that feed signal pins. The make functions at the end are the way in:
 * they hide the concrete classes and hand out shared SignalSource pointers. Since render is const
 * and works from the position it is given, a source keeps no playing state, can be shared between
 * pins, and gives the same frames in whatever order blocks are asked for.
 */
#include "session/SignalSource.h"

#include <cmath>

namespace plughost {

namespace {

constexpr double TWO_PI = 6.283185307179586476925286766559;

class Constant : public SignalSource {
 public:
  explicit Constant(float v) : m_value(v) {}
  void render(float* out, int32_t count, int64_t) const override {
    for (int32_t i = 0; i < count; ++i) out[i] = m_value;
  }
  bool changing() const override { return false; }

 private:
  float m_value;
};

class Span : public SignalSource {
 public:
  // A length of zero or less becomes 1, so render never divides by zero.
  Span(float from, float to, int64_t frames) : m_from(from), m_to(to), m_frames(frames > 0 ? frames : 1) {}
  void render(float* out, int32_t count, int64_t start) const override {
    for (int32_t i = 0; i < count; ++i) {
      const double t = static_cast<double>(start + i) / static_cast<double>(m_frames);
      // Past the end t is held at 1, so the value stays at m_to. From 0 to 1 over 4 frames gives
      // 0, 0.25, 0.5, 0.75, then 1 from position 4 on.
      out[i] = static_cast<float>(m_from + (static_cast<double>(m_to) - m_from) * (t < 1.0 ? t : 1.0));
    }
  }
  bool changing() const override { return m_from != m_to; }

 private:
  float m_from, m_to;
  int64_t m_frames;
};

class Sine : public SignalSource {
 public:
  Sine(double cyclesPerFrame, double amplitude, double offset, double phase)
      : m_cycles(cyclesPerFrame), m_amplitude(amplitude), m_offset(offset), m_phase(phase) {}
  void render(float* out, int32_t count, int64_t start) const override {
    for (int32_t i = 0; i < count; ++i) {
      // Reduce the cycle count first so that long runs keep their precision.
      const double cycles = std::fmod(m_cycles * static_cast<double>(start + i), 1.0);
      out[i] = static_cast<float>(m_offset + m_amplitude * std::sin(TWO_PI * cycles + m_phase));
    }
  }
  // With no amplitude or no frequency the formula gives one steady value, offset plus a fixed
  // phase term.
  bool changing() const override { return m_amplitude != 0.0 && m_cycles != 0.0; }

 private:
  double m_cycles, m_amplitude, m_offset, m_phase;
};

class Ramp : public SignalSource {
 public:
  // As in Span, the period is at least 1, here to keep the modulo defined.
  Ramp(double from, double to, int64_t period) : m_from(from), m_to(to), m_period(period > 0 ? period : 1) {}
  void render(float* out, int32_t count, int64_t start) const override {
    for (int32_t i = 0; i < count; ++i) {
      // The position wraps before scaling, so m_to itself is not reached: 0 to 1 over 4 frames
      // gives 0, 0.25, 0.5, 0.75 and then 0 again.
      const int64_t k = (start + i) % m_period;
      out[i] = static_cast<float>(m_from + (m_to - m_from) * static_cast<double>(k) / static_cast<double>(m_period));
    }
  }
  bool changing() const override { return m_from != m_to; }

 private:
  double m_from, m_to;
  int64_t m_period;
};

class Noise : public SignalSource {
 public:
  Noise(double amplitude, double offset, uint64_t seed) : m_amplitude(amplitude), m_offset(offset), m_seed(seed) {}
  void render(float* out, int32_t count, int64_t start) const override {
    for (int32_t i = 0; i < count; ++i) {
      // splitmix64 of (seed, position): a counter-based generator, so any
      // frame can be computed on its own.
      uint64_t z = m_seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(start + i) + 1;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      // The shift leaves 53 bits, which a double holds exactly, so u stays below 1 and the next
      // line maps it to -1 up to just under 1.
      const double u = static_cast<double>(z >> 11) / 9007199254740992.0;  // [0, 1)
      out[i] = static_cast<float>(m_offset + m_amplitude * (2.0 * u - 1.0));
    }
  }
  bool changing() const override { return m_amplitude != 0.0; }

 private:
  double m_amplitude, m_offset;
  uint64_t m_seed;
};

// Plays one channel out of interleaved samples: in stereo, frame 3 of channel 1 is sample 3 * 2 +
// 1 = 7. The channel is not checked here, so it must be below the audio's channel count.
class FilePlayer : public SignalSource {
 public:
  FilePlayer(std::shared_ptr<const AudioData> audio, int32_t channel, bool loop)
      : m_audio(std::move(audio)), m_channel(channel), m_loop(loop) {}
  void render(float* out, int32_t count, int64_t start) const override {
    const int64_t frames = m_audio->frames();
    const int32_t channels = m_audio->channels;
    for (int32_t i = 0; i < count; ++i) {
      int64_t f = start + i;
      // The test for frames keeps an empty file from a modulo by zero; such a file plays as
      // silence even when looped.
      if (m_loop && frames > 0) f %= frames;
      out[i] = f < frames ? m_audio->samples[static_cast<size_t>(f * channels + m_channel)] : 0.0f;
    }
  }
  // Answered without looking at the samples, so a silent file counts as changing too.
  bool changing() const override { return true; }

 private:
  // Shared, so players of different channels can use one decoded file, which lives as long as any
  // of them.
  std::shared_ptr<const AudioData> m_audio;
  int32_t m_channel;
  bool m_loop;
};

}  // namespace

std::shared_ptr<SignalSource> makeConstant(float value) { return std::make_shared<Constant>(value); }
std::shared_ptr<SignalSource> makeSpan(float from, float to, int64_t frames) {
  return std::make_shared<Span>(from, to, frames);
}
std::shared_ptr<SignalSource> makeSine(double cyclesPerFrame, double amplitude, double offset, double phase) {
  return std::make_shared<Sine>(cyclesPerFrame, amplitude, offset, phase);
}
std::shared_ptr<SignalSource> makeRamp(double from, double to, int64_t period) {
  return std::make_shared<Ramp>(from, to, period);
}
std::shared_ptr<SignalSource> makeNoise(double amplitude, double offset, uint64_t seed) {
  return std::make_shared<Noise>(amplitude, offset, seed);
}
std::shared_ptr<SignalSource> makeFilePlayer(std::shared_ptr<const AudioData> audio, int32_t channel, bool loop) {
  return std::make_shared<FilePlayer>(std::move(audio), channel, loop);
}

}  // namespace plughost
