// The figures a render report gives for audio: per channel the peak, the
// RMS level, samples beyond full scale, NaN and infinite samples and when
// the sound starts and ends; per MIDI stream the messages by kind.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "files/WavCodec.h"

namespace plughost {

// A sample is sound when its magnitude reaches this (-100 dBFS): below the
// smallest step of a 16-bit file, above the tails of decaying filters.
constexpr double SOUND_THRESHOLD = 1e-5;

struct ChannelFigures {
  double peak = 0.0;            // largest magnitude of the finite samples
  double rms = 0.0;             // of the finite samples
  int64_t beyondFullScale = 0;  // finite samples of magnitude above 1.0
  int64_t nans = 0;
  int64_t infinities = 0;
  int64_t firstSound = -1;      // frame; -1: no sound at all
  int64_t lastSound = -1;
};

// Figures of every channel of the audio.
std::vector<ChannelFigures> measureAudio(const AudioData& audio);

// 20 log10(value); -infinity for 0.
double decibels(double value);
// "-3.2 dBFS", "-inf dBFS", "+5.9 dBFS".
std::string decibelText(double value);

// The kind of a packed MIDI message: "note on", "note off" (a note on of
// velocity 0 included), "poly pressure", "control change", "program change",
// "channel pressure", "pitch bend" or "system".
std::string midiKind(uint32_t message);
// Messages by kind, kinds in the order above.
std::vector<std::pair<std::string, int64_t>> countMidiKinds(const std::vector<uint32_t>& messages);

}  // namespace plughost
