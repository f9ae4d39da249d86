/*
 * Boils interleaved audio down to figures per channel in one pass over the frames, and sorts
 * packed MIDI messages into eight kinds. Samples that are NaN or infinite are counted and then
 * left out of everything else, so a single one cannot spoil the peak or the level. One index taken
 * from the status byte picks both the name and the counter of a kind, so the name table and that
 * index must keep the same order.
 */
#include "report/AudioFigures.h"

#include <cmath>
#include <cstdio>

namespace plughost {

std::vector<ChannelFigures> measureAudio(const AudioData& audio) {
  const size_t channels = audio.channels > 0 ? static_cast<size_t>(audio.channels) : 0;
  std::vector<ChannelFigures> figures(channels);
  std::vector<double> sumSquares(channels, 0.0);
  std::vector<int64_t> finite(channels, 0);
  const int64_t frames = audio.frames();
  for (int64_t f = 0; f < frames; ++f) {
    for (size_t c = 0; c < channels; ++c) {
      const float x = audio.samples[static_cast<size_t>(f) * channels + c];
      ChannelFigures& fig = figures[c];
      if (std::isnan(x)) {
        ++fig.nans;
        continue;
      }
      if (std::isinf(x)) {
        ++fig.infinities;
        continue;
      }
      const double m = std::fabs(static_cast<double>(x));
      if (m > fig.peak) fig.peak = m;
      if (m > 1.0) ++fig.beyondFullScale;
      if (m >= SOUND_THRESHOLD) {
        if (fig.firstSound < 0) fig.firstSound = f;
        fig.lastSound = f;
      }
      sumSquares[c] += m * m;
      ++finite[c];
    }
  }
  // The mean is over the finite samples, not over the frames; a channel with none keeps its rms of
  // 0.
  for (size_t c = 0; c < channels; ++c)
    if (finite[c] > 0) figures[c].rms = std::sqrt(sumSquares[c] / static_cast<double>(finite[c]));
  return figures;
}

double decibels(double value) { return value > 0.0 ? 20.0 * std::log10(value) : -INFINITY; }

std::string decibelText(double value) {
  const double db = decibels(value);
  if (std::isinf(db)) return "-inf dBFS";
  char buf[32];
  // The plus sign waits for levels that do not round to zero: 0.04 dB prints as "0.0 dBFS", not
  // "+0.0 dBFS".
  std::snprintf(buf, sizeof buf, db > 0.05 ? "%+.1f dBFS" : "%.1f dBFS", db);
  return buf;
}

namespace {

const char* const KINDS[] = {"note on",        "note off",         "poly pressure", "control change",
                             "program change", "channel pressure", "pitch bend",    "system"};

int kindIndex(uint32_t message) {
  const uint32_t status = message & 0xFF;
  switch (status & 0xF0) {
    // The velocity is the third byte from the bottom: 0x403C90 has velocity 64, 0x003C90 has 0.
    case 0x90: return ((message >> 16) & 0x7F) == 0 ? 1 : 0;
    case 0x80: return 1;
    case 0xA0: return 2;
    case 0xB0: return 3;
    case 0xC0: return 4;
    case 0xD0: return 5;
    case 0xE0: return 6;
    default: return 7;
  }
}

}  // namespace

std::string midiKind(uint32_t message) { return KINDS[kindIndex(message)]; }

std::vector<std::pair<std::string, int64_t>> countMidiKinds(const std::vector<uint32_t>& messages) {
  int64_t counts[8] = {};
  for (uint32_t m : messages) ++counts[kindIndex(m)];
  std::vector<std::pair<std::string, int64_t>> out;
  for (int k = 0; k < 8; ++k)
    if (counts[k] > 0) out.emplace_back(KINDS[k], counts[k]);
  return out;
}

}  // namespace plughost
