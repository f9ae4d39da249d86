// Arbitrary bytes as a WAV file: opening must give a known result, and a
// successful open must deliver frames that stay within the caller's arrays,
// lie in -1..+1, and come out the same whether read in one piece or two.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FuzzScratchFile.h"
#include "files/WavFile.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "wav_reader_fuzzer: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzWriteScratch(data, size);
  WavFile wav;
  const WavOpenResult result = wav.openForReading(fuzzScratchPath().c_str());
  require(result >= WavOk && result <= WavReadError, "open result out of range");
  require(wav.mode() == WavFileMode::Reading, "an opened file is Reading");

  // The arrays are exactly as long as asked, so any write past them is
  // caught by the address sanitizer. The length varies with the input.
  const int maximum = 1 + static_cast<int>(size * 7 % 1500);
  std::vector<float> left(maximum), right(maximum);
  const int frames = wav.readFrames(left.data(), right.data(), maximum);
  if (result != WavOk) {
    require(frames == 0, "frames from a file that did not open");
    return 0;
  }
  require(wav.channelCount() == 1 || wav.channelCount() == 2, "channel count");
  require(frames >= 0 && frames <= maximum, "frame count");
  require(wav.tellFrame() == frames, "position after reading");
  for (int k = 0; k < frames; ++k) {
    require(left[k] >= -1.0f && left[k] < 1.0f && right[k] >= -1.0f && right[k] < 1.0f,
            "value range");
    if (wav.channelCount() == 1) require(left[k] == right[k], "mono fills both arrays alike");
  }

  require(wav.rewind(), "rewind");
  const int firstPiece = frames / 2 + 1;
  std::vector<float> left2(maximum), right2(maximum);
  const int a = wav.readFrames(left2.data(), right2.data(), firstPiece);
  const int b = a < maximum ? wav.readFrames(left2.data() + a, right2.data() + a, maximum - a) : 0;
  require(a + b == frames, "two pieces give the same frame count");
  for (int k = 0; k < frames; ++k) {
    require(left2[k] == left[k] && right2[k] == right[k], "two pieces give the same frames");
  }

  wav.seekFrame(-1);
  wav.seekFrame(0x7FFFFFFF);
  require(wav.readFrames(left.data(), right.data(), maximum) == 0, "nothing after the data");
  return 0;
}
