// Arbitrary float bits as a recording: writing must convert every value
// as defined (times 32767, nearest-even, saturated, NaN as 0) with no
// undefined conversion, give exactly the sizes of the bytes written, and read
// back with the same points.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzScratchFile.h"
#include "files/WavFile.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "wav_writer_fuzzer: %s\n", what);
    std::abort();
  }
}

int16_t expected(float value) {
  if (std::isnan(value)) return 0;
  const float scaled = value * 32767.0f;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::nearbyint(scaled));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // 12 bytes of points, then frames of two floats; the last frames are
  // written by a second call so appending is exercised too.
  if (size < 12) return 0;
  int32_t points[3];
  std::memcpy(points, data, sizeof points);
  data += 12;
  size -= 12;
  const int frames = static_cast<int>(size / 8);
  std::vector<float> left(frames), right(frames);
  for (int k = 0; k < frames; ++k) {
    std::memcpy(&left[k], data + 8 * k, 4);
    std::memcpy(&right[k], data + 8 * k + 4, 4);
  }
  const uint32_t rate = static_cast<uint32_t>(points[0]) ^ static_cast<uint32_t>(points[2]);

  const std::string& path = fuzzScratchPath();
  {
    WavFile wav(rate, path.c_str());
    wav.setStartFrame(points[0]);
    wav.setLoopStartFrame(points[1]);
    wav.setLoopEndFrame(points[2]);
    wav.setLoopType(static_cast<uint32_t>(points[1]));
    const int first = frames / 3;
    require(wav.writeFrames(left.data(), right.data(), first) == first, "first write");
    require(wav.writeFrames(left.data() + first, right.data() + first, frames - first) ==
                frames - first,
            "second write");
    require(wav.finishWriting(), "finish");
  }

  WavFile wav;
  require(wav.openForReading(path.c_str()) == WavOk, "reopen");
  require(wav.channelCount() == 2, "stereo");
  require(wav.startFrame() == points[0] && wav.loopStartFrame() == points[1] &&
              wav.loopEndFrame() == points[2],
          "points");
  std::vector<float> gotLeft(frames + 1), gotRight(frames + 1);
  require(wav.readFrames(gotLeft.data(), gotRight.data(), frames + 1) == frames, "frame count");
  for (int k = 0; k < frames; ++k) {
    require(gotLeft[k] * 32768.0f == expected(left[k]), "left value");
    require(gotRight[k] * 32768.0f == expected(right[k]), "right value");
  }
  return 0;
}
