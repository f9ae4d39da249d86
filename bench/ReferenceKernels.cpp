#include "ReferenceKernels.h"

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

void storeMessage(void* object, int32_t message) { *static_cast<volatile int32_t*>(object) = message; }

}  // namespace bench
