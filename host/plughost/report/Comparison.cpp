/*
 * Decides whether a rendered output matches its reference, sample by sample for audio and message
 * by message for MIDI. compareFiles chooses the readers by the output's extension, loads both
 * sides, hands them to compareAudio or compareMidi and adds the file names to the result. A
 * problem text means failure whichever step set it, and passing also needs firstDifference to be
 * still -1.
 */
#include "report/Comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "files/AudioFile.h"

namespace plughost {

namespace {

// Answers infinity where only one side is NaN: a NaN result would compare false against the
// tolerance and pass unnoticed. Infinities are settled before the subtraction, because infinity
// minus infinity is NaN.
double sampleDifference(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0.0 : INFINITY;
  if (std::isinf(a) || std::isinf(b)) return a == b ? 0.0 : INFINITY;
  return std::fabs(static_cast<double>(a) - static_cast<double>(b));
}

bool isMidiName(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // tolower is undefined for negative values, which a plain char can hold, hence the detour
  // through unsigned char.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".mid" || ext == ".midi";
}

}  // namespace

Comparison compareAudio(const AudioData& output, const AudioData& reference, double tolerance) {
  Comparison c;
  const int64_t frames = std::min(output.frames(), reference.frames());
  // Only the first mismatch is told, in the order channels, rate, length.
  if (output.channels != reference.channels) {
    c.problem = "the output has " + std::to_string(output.channels) + " channel(s), the reference " +
                std::to_string(reference.channels);
  } else if (output.sampleRate != reference.sampleRate) {
    c.problem = "the output is at " + std::to_string(output.sampleRate) + " Hz, the reference at " +
                std::to_string(reference.sampleRate) + " Hz";
  } else if (output.frames() != reference.frames()) {
    c.problem = "the output has " + std::to_string(output.frames()) + " frames, the reference " +
                std::to_string(reference.frames());
  }
  const size_t channels = static_cast<size_t>(std::min(output.channels, reference.channels));
  for (int64_t f = 0; f < frames; ++f) {
    bool differs = false;
    for (size_t ch = 0; ch < channels; ++ch) {
      // Each side is indexed by its own channel count, so frames line up even when the counts
      // differ: frame 10 starts at sample 20 in a stereo file and at 10 in a mono one.
      const double d = sampleDifference(output.samples[static_cast<size_t>(f) * output.channels + ch],
                                        reference.samples[static_cast<size_t>(f) * reference.channels + ch]);
      c.largestDifference = std::max(c.largestDifference, d);
      differs |= d > tolerance;
    }
    // A frame counts once, however many of its channels differ.
    if (differs) {
      if (c.firstDifference < 0) c.firstDifference = f;
      ++c.differingFrames;
    }
  }
  // Frames only one of them has differ from the start of the missing part.
  if (c.firstDifference < 0 && output.frames() != reference.frames()) c.firstDifference = frames;
  c.passed = c.problem.empty() && c.firstDifference < 0;
  return c;
}

Comparison compareMidi(const std::vector<TimedMidi>& output, const std::vector<TimedMidi>& reference) {
  Comparison c;
  c.midi = true;
  const size_t n = std::min(output.size(), reference.size());
  for (size_t i = 0; i < n; ++i) {
    // Messages are paired by position, so one extra message early on can make the ones after it
    // count as different too.
    if (output[i].frame != reference[i].frame || output[i].message != reference[i].message) {
      if (c.firstDifference < 0) c.firstDifference = std::min(output[i].frame, reference[i].frame);
      ++c.differingFrames;
    }
  }
  if (output.size() != reference.size()) {
    c.problem = "the output has " + std::to_string(output.size()) + " MIDI messages, the reference " +
                std::to_string(reference.size());
    if (c.firstDifference < 0) {
      // All the shared messages matched, so the first extra one is the difference: with 3 messages
      // against 5 it is index 3 of the longer list.
      const auto& longer = output.size() > reference.size() ? output : reference;
      c.firstDifference = longer[n].frame;
    }
  }
  c.passed = c.problem.empty() && c.firstDifference < 0;
  return c;
}

Comparison compareFiles(const std::string& output, const std::string& reference, int32_t sampleRate, double tolerance) {
  Comparison c;
  std::error_code ec;
  std::string error;
  if (!std::filesystem::exists(reference, ec)) {
    c.problem = "no reference file " + reference;
  } else if (isMidiName(output)) {
    std::vector<TimedMidi> a, b;
    if (!readMidiFile(output, sampleRate, a, error) || !readMidiFile(reference, sampleRate, b, error)) {
      c.problem = error;
    } else {
      c = compareMidi(a, b);
    }
  } else {
    AudioData a, b;
    if (!readAudioFile(output, a, error)) {
      c.problem = "cannot read " + output + ": " + error;
    } else if (!readAudioFile(reference, b, error)) {
      c.problem = "cannot read the reference " + reference + ": " + error;
    } else {
      c = compareAudio(a, b, tolerance);
    }
  }
  // The names are set last because a finished comparison replaces c as a whole.
  c.output = output;
  c.reference = reference;
  c.midi = isMidiName(output);
  // Paths that ended before a comparison still have the default passed = true.
  if (!c.problem.empty()) c.passed = false;
  return c;
}

bool parseTolerance(const std::string& text, double& linear) {
  std::string t = text;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  // The suffix goes first and then the space before it, so "-96 dB" becomes "-96".
  if (t.size() >= 2 && (t.compare(t.size() - 2, 2, "dB") == 0 || t.compare(t.size() - 2, 2, "db") == 0)) t.resize(t.size() - 2);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  if (t.empty()) return false;
  char* end = nullptr;
  const double db = std::strtod(t.c_str(), &end);
  // The whole text must be a number: "-96x" leaves end short of the end and is refused. On refusal
  // linear is left untouched.
  if (end != t.c_str() + t.size() || !std::isfinite(db) || db > 0.0) return false;
  // -96 dB becomes 10^-4.8, about 0.0000158.
  linear = std::pow(10.0, db / 20.0);
  return true;
}

}  // namespace plughost
