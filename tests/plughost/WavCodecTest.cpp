// plughost's own WAV code, which the Windows build uses for every audio file.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "files/WavCodec.h"

using namespace plughost;

namespace {

AudioData monoOf(std::vector<float> samples) {
  AudioData a;
  a.channels = 1;
  a.sampleRate = 44100;
  a.samples = std::move(samples);
  return a;
}

// Builds a WAV image with a 16-byte format chunk at 8000 Hz. The claimed data size is separate
// from the data, so that a test can let the two disagree.
std::vector<uint8_t> header(uint16_t tag, uint16_t channels, uint16_t bits, const std::vector<uint8_t>& data,
                            uint32_t claimedData) {
  // The RIFF size stays zero; images made here still have to decode, so the reader cannot depend
  // on it.
  std::vector<uint8_t> b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0};
  auto put16 = [&](uint32_t v) {
    // Low byte first, as WAV stores its numbers; put32 builds on the same order.
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  put16(tag);
  put16(channels);
  put32(8000);
  put32(8000u * align);
  put16(align);
  put16(bits);
  // An odd-sized chunk to skip, with its pad byte.
  b.insert(b.end(), {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0});
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(claimedData);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

}  // namespace

TEST(WavCodec, FloatFilesKeepEveryValue) {
  // 3.5 lies beyond full scale and the last value is the smallest denormal, so clamping or
  // flushing to zero anywhere on the way would show.
  const AudioData a = monoOf({0.0f, -1.0f, 0.123456789f, 3.5f, std::numeric_limits<float>::denorm_min()});
  AudioData back;
  std::string error;
  ASSERT_TRUE(decodeWav(encodeWav(a, SampleFormat::Float32), back, error)) << error;
  EXPECT_EQ(back.samples, a.samples);
  EXPECT_EQ(back.sampleRate, 44100);
}

TEST(WavCodec, IntegerFilesRoundAndSaturate) {
  const AudioData a = monoOf({1.0f, -1.0f, 0.25f, 2.0f, -2.0f, std::nanf("")});
  AudioData back;
  std::string error;
  ASSERT_TRUE(decodeWav(encodeWav(a, SampleFormat::Pcm16), back, error)) << error;
  // Writing scales by 32767 and reading divides by 32768: 0.25 becomes 8191.75, rounded to 8192.
  // 2.0 stops at 32767 and -2.0 at -32768, one step below what -1.0 gives. NaN is written as 0.
  const std::vector<float> sixteen = {32767 / 32768.0f, -32767 / 32768.0f, 8192 / 32768.0f,
                                      32767 / 32768.0f, -1.0f, 0.0f};
  EXPECT_EQ(back.samples, sixteen);
  ASSERT_TRUE(decodeWav(encodeWav(a, SampleFormat::Pcm24), back, error)) << error;
  EXPECT_EQ(back.samples[0], static_cast<float>(8388607 / 8388608.0));
  // 0.25 * 8388607 is 2097151.75, which rounds to 2097152, exactly a quarter of 8388608.
  EXPECT_EQ(back.samples[2], 0.25f);
  EXPECT_EQ(back.samples[4], -1.0f);
}

TEST(WavCodec, ReadsOtherWidthsAndStopsAtTheEndOfTheFile) {
  struct {
    const char* what;
    uint16_t tag, bits;
    // 8-bit samples are unsigned around 0x80. 24-bit ones are signed, low byte first: 00 00 40 is
    // 0x400000, half of full scale, and FF FF FF is -1.
    std::vector<uint8_t> data;
    std::vector<float> expected;
  } cases[] = {
      {"8-bit", 1, 8, {0x80, 0xFF, 0x00}, {0.0f, 127 / 128.0f, -1.0f}},
      {"24-bit", 1, 24, {0x00, 0x00, 0x40, 0xFF, 0xFF, 0xFF}, {0.5f, static_cast<float>(-1 / 8388608.0)}},
      {"extensible float", 0xFFFE, 32, {0x00, 0x00, 0x80, 0x3F}, {1.0f}},
  };
  for (const auto& c : cases) {
    // Claims 1000 bytes more than there are; decoding has to succeed with just the samples
    // present.
    std::vector<uint8_t> image = header(c.tag, 1, c.bits, c.data, static_cast<uint32_t>(c.data.size()) + 1000);
    if (c.tag == 0xFFFE) {
      // Extensible: the real format tag sits 24 bytes into the format chunk,
      // which then is longer than 16 bytes.
      image[16] = 40;
      std::vector<uint8_t> extension(24, 0);
      // Counts the bytes after this two-byte field; 2 + 22 are the 24 added to the chunk's 16.
      extension[0] = 22;
      extension[8] = 3;  // sub-format: IEEE float
      // Offset 36 is the end of the short format chunk: 12 bytes of RIFF header, 8 of chunk header
      // and 16 of content.
      image.insert(image.begin() + 36, extension.begin(), extension.end());
    }
    AudioData back;
    std::string error;
    ASSERT_TRUE(decodeWav(image, back, error)) << c.what << ": " << error;
    EXPECT_EQ(back.samples, c.expected) << c.what;
  }
}

TEST(WavCodec, RefusesWhatItCannotRead) {
  AudioData back;
  std::string error;
  EXPECT_FALSE(decodeWav({'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, back, error));
  EXPECT_FALSE(decodeWav(header(1, 1, 12, {0, 0}, 2), back, error));
  // The text comes from the 12-bit file, whose container is valid and whose sample width is not.
  EXPECT_NE(error.find("unsupported"), std::string::npos) << error;
}
