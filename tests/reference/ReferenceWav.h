// The model's reader of sample files: the whole file in memory, the chunk
// walk of the plug-in's reader with its mends (listed in ReferenceSampler.h),
// and the frames as floats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reference {

struct WavContents {
  int32_t channels = 0;
  std::vector<float> left, right;  // every frame of the data chunk
  int32_t startFrame = 0, loopStartFrame = 0, loopEndFrame = 0;
};

// False when the file cannot be opened or is not a 16-bit PCM WAV file of
// one or two channels with a sound chunk structure.
bool readWavFile(const std::string& path, WavContents* contents);
// The same on bytes already in memory.
bool parseWav(const std::vector<uint8_t>& bytes, WavContents* contents);

}  // namespace reference
