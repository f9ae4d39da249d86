// The signals plughost validate feeds a plug-in's signal inputs: constant
// stretches and tones of random length, at one of several levels of
// hostility.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "validate/ValidateReport.h"

namespace plughost {

enum class SignalLevel { Normal, Denormal, SomeDenormal, Hostile };

inline float pickValue(SignalLevel level, ValidateRandom& random) {
  static const float normal[] = {0.0f, 0.0f, 0.0f, 0.1f, 0.25f, 0.5f, 0.5f, 0.75f, 1.0f, -0.5f, -1.0f, 0.05f, 0.3f};
  static const float denormal[] = {1e-40f, -1e-40f, 1.4e-45f, -5e-39f, 1e-39f, 0.0f};
  static const float hostile[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, FLT_MAX, -FLT_MAX, 0.0f, 0.5f, 1.0f};
  switch (level) {
    case SignalLevel::Denormal: return denormal[random.below(6)];
    case SignalLevel::SomeDenormal:
      return random.chance(0.3) ? denormal[random.below(6)] : normal[random.below(13)];
    case SignalLevel::Hostile: return hostile[random.below(10)];
    default: return normal[random.below(13)];
  }
}

// One signal input of one voice: constant stretches and tones of random
// length, so a recorder gets takes, gates and loops to work on.
class Signal {
 public:
  Signal(uint64_t seed, SignalLevel level, int32_t longest) : m_random(seed), m_level(level), m_longest(longest) {}

  // Fills n values; answers whether they differ from what went before.
  bool fill(float* out, int32_t n) {
    bool changed = false;
    for (int32_t i = 0; i < n; ++i) {
      if (m_left <= 0) {
        start();
        changed = true;
      }
      --m_left;
      if (m_tone) {
        out[i] = static_cast<float>(m_amplitude * std::sin(m_phase));
        m_phase += m_step;
        changed = true;
      } else {
        out[i] = m_value;
      }
    }
    return changed;
  }

 private:
  void start() {
    m_left = m_random.between(64, m_longest);
    m_tone = m_level != SignalLevel::Denormal && m_random.chance(0.25);
    m_value = pickValue(m_level, m_random);
    m_amplitude = m_level == SignalLevel::Hostile && m_random.chance(0.3) ? 1e30 : 0.5;
    m_step = 6.283185307179586 / m_random.between(8, 2000);
  }

  ValidateRandom m_random;
  SignalLevel m_level;
  int32_t m_longest;
  int32_t m_left = 0;
  bool m_tone = false;
  float m_value = 0.0f;
  double m_amplitude = 0.5;
  double m_phase = 0.0;
  double m_step = 0.01;
};

}  // namespace plughost
