// The sample file of the load and save figures: 180 seconds of stereo test
// signal at 44.1 kHz (the longest recording the sampler holds), written once
// per process by WavFile itself, and the two float arrays it is read into.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

constexpr int32_t kLongFileFrames = 180 * 44100;
constexpr int32_t kWavHeaderBytes = 116;

struct LongRecording {
  std::string path;          // the 180-second file
  std::vector<float> left;   // kLongFileFrames values, touched
  std::vector<float> right;  // kLongFileFrames values, touched
  bool ok = false;
};

// Made on first use.
LongRecording& longRecording();

// A 180-second file of another length than longRecording()'s (one second
// shorter), for the reload figure to tell the two apart.
const std::string& shorterLongFile();

}  // namespace bench
