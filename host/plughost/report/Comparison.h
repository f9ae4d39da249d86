// Null tests: an output of a run against a reference file, so that a render
// can be checked in CI.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/MidiFile.h"
#include "files/WavCodec.h"

namespace plughost {

struct Comparison {
  std::string output;     // the file the run wrote
  std::string reference;  // the file it was compared with
  bool midi = false;
  // What makes the two incomparable or unequal beyond their samples ("the
  // reference has 2 channels, the output 1"); empty when only samples count.
  std::string problem;
  // Largest magnitude of a sample difference (audio); infinity where one
  // side has a NaN or infinite value the other has not.
  double largestDifference = 0.0;
  int64_t firstDifference = -1;  // frame of the first difference beyond the tolerance; -1: none
  int64_t differingFrames = 0;   // frames with a difference beyond the tolerance
  bool passed = true;
};

// Compares audio sample for sample; a difference counts when it is larger
// than `tolerance` (a linear amplitude; 0 asks for the same values). Two NaNs
// or two equal infinities are the same value. Different channel counts,
// rates or lengths fail with `problem` set; the frames both have are still
// compared.
Comparison compareAudio(const AudioData& output, const AudioData& reference, double tolerance);

// Compares MIDI messages and their frames; firstDifference is the frame of
// the first message that differs.
Comparison compareMidi(const std::vector<TimedMidi>& output, const std::vector<TimedMidi>& reference);

// Reads both files (audio or MIDI by the output's extension, ".mid" or
// ".midi") and compares them. A reference that cannot be read fails with
// `problem` saying why.
Comparison compareFiles(const std::string& output, const std::string& reference, int32_t sampleRate, double tolerance);

// "-96dB", "-96 dB" or "-96": decibels below full scale, answered as a linear
// amplitude. Answers false for anything else.
bool parseTolerance(const std::string& text, double& linear);

}  // namespace plughost
