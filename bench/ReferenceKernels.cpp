#include "ReferenceKernels.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cstring>

namespace bench {

void idealKernel(IdealVoice& voice, float* outLeft, float* outRight, int32_t frames) {
  const float* left = voice.left;
  const float* right = voice.right;
  const float rate = voice.rate;
  const double loopPoint = voice.loopPoint;
  const double endPoint = voice.endPoint;
  double position = voice.position;
  for (int32_t i = 0; i < frames; ++i) {
    const int32_t n = static_cast<int32_t>(position);
    const double f = position - n;
    outLeft[i] = static_cast<float>(left[n] + (left[n + 1] - left[n]) * f);
    outRight[i] = static_cast<float>(right[n] + (right[n + 1] - right[n]) * f);
    position += rate;
    if (position >= endPoint) position = position - endPoint + loopPoint;
  }
  voice.position = position;
}

void bareCopy(const float* inLeft, const float* inRight, float* left, float* right,
              int32_t writeIndex, int32_t frames) {
  std::memcpy(left + writeIndex, inLeft, static_cast<size_t>(frames) * sizeof(float));
  std::memcpy(right + writeIndex, inRight, static_cast<size_t>(frames) * sizeof(float));
}

void takeFloor(const float* inLeft, const float* inRight, const float* record, float* left, float* right,
               int32_t writeIndex, float* const outputs[5], int32_t frames) {
  const __m128 zero = _mm_setzero_ps();
  int32_t up = 0;
  for (int32_t i = 0; i + 4 <= frames; i += 4) up |= _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(record + i), zero));
  benchmark::DoNotOptimize(up);
  std::memcpy(left + writeIndex, inLeft, static_cast<size_t>(frames) * sizeof(float));
  std::memcpy(right + writeIndex, inRight, static_cast<size_t>(frames) * sizeof(float));
  for (int32_t k = 0; k < 3; ++k) std::memset(outputs[k], 0, static_cast<size_t>(frames) * sizeof(float));
  const __m128 readPos = _mm_set1_ps(0.5f);
  const __m128 samples = _mm_set1_ps(66.15f);
  for (int32_t i = 0; i + 4 <= frames; i += 4) {
    _mm_storeu_ps(outputs[3] + i, readPos);
    _mm_storeu_ps(outputs[4] + i, samples);
  }
}

void storeMessage(void* object, int32_t message) { *static_cast<volatile int32_t*>(object) = message; }

void sixCalls(const MessageSink* sinks, void* object, int32_t message) {
  sinks[0](object, message);
  sinks[1](object, message);
  sinks[2](object, message);
  sinks[3](object, message);
  sinks[4](object, message);
  sinks[5](object, message);
}

void floatControlSwitch() {
  const unsigned saved = _mm_getcsr();
  _mm_setcsr((saved & ~0x6000u) | 0x6000u | 0x1F80u);
  benchmark::ClobberMemory();
  _mm_setcsr(saved);
}

}  // namespace bench
