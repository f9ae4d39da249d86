// A small RIFF WAVE reader and writer of plughost's own.
//
// The Windows build has no libsndfile, so this is where its audio files come
// from and go to; the tests use it on both targets to look at what plughost
// wrote. It reads integer PCM of 8, 16, 24 and 32 bits and IEEE float of 32
// and 64 bits (plain or WAVE_FORMAT_EXTENSIBLE), and writes 16-bit, 24-bit or
// 32-bit float files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plughost {

// Decoded audio: frames interleaved, one float per channel and frame, at the
// usual scale (full-scale PCM is -1.0 .. just below 1.0).
struct AudioData {
  int32_t channels = 0;
  int32_t sampleRate = 0;
  std::vector<float> samples;  // frames() * channels values

  int64_t frames() const { return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0; }
};

// How samples are stored in a file plughost writes.
enum class SampleFormat {
  Float32,  // exact: what the plug-in produced, bit for bit
  Pcm16,    // x * 32767 rounded to nearest, saturated
  Pcm24,    // x * 8388607 rounded to nearest, saturated
};

const char* sampleFormatName(SampleFormat format);

// Reads a whole WAV file. On failure answers false and says why in error
// ("not a RIFF WAVE file", "unsupported sample format: ...", ...).
bool readWav(const std::string& path, AudioData& out, std::string& error);

// Decodes a WAV image held in memory (what readWav does after reading the
// file).
bool decodeWav(const std::vector<uint8_t>& bytes, AudioData& out, std::string& error);

// Writes a whole WAV file; answers false with error set when the file cannot
// be created or written.
bool writeWav(const std::string& path, const AudioData& audio, SampleFormat format, std::string& error);

// The image writeWav writes.
std::vector<uint8_t> encodeWav(const AudioData& audio, SampleFormat format);

}  // namespace plughost
