#pragma once
// Helpers for the WAV tests: a byte builder that assembles RIFF files chunk by
// chunk (so each test shows exactly the bytes it feeds the reader), a pattern
// of sample values, and scratch files.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define TAMSOREL_TEST_PID _getpid()
#else
#include <unistd.h>
#define TAMSOREL_TEST_PID getpid()
#endif

namespace wavtest {

struct Bytes {
  std::vector<uint8_t> data;

  Bytes& u8(uint8_t v) {
    data.push_back(v);
    return *this;
  }
  Bytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  Bytes& id(const char* four) {
    for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(four[i]));
    return *this;
  }
  Bytes& append(const Bytes& more) {
    data.insert(data.end(), more.data.begin(), more.data.end());
    return *this;
  }
  size_t size() const { return data.size(); }
};

// A chunk: header with the body's size (or `claimedSize`), body, pad byte
// when the body is odd.
inline Bytes chunk(const char* id, const Bytes& body, int64_t claimedSize = -1) {
  Bytes c;
  c.id(id).u32(claimedSize < 0 ? static_cast<uint32_t>(body.size())
                               : static_cast<uint32_t>(claimedSize));
  c.append(body);
  if (body.size() % 2) c.u8(0);
  return c;
}

inline Bytes riffWave(const std::vector<Bytes>& chunks) {
  Bytes all;
  for (const Bytes& c : chunks) all.append(c);
  Bytes file;
  file.id("RIFF").u32(static_cast<uint32_t>(all.size() + 4)).id("WAVE").append(all);
  return file;
}

inline Bytes formatBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign,
                        uint16_t bits) {
  Bytes b;
  b.u16(tag).u16(channels).u32(rate).u32(rate * blockAlign).u16(blockAlign).u16(bits);
  return b;
}

inline Bytes pcm16Format(uint16_t channels, uint32_t rate = 44100) {
  return chunk("fmt ", formatBody(1, channels, rate, static_cast<uint16_t>(2 * channels), 16));
}

struct Loop {
  uint32_t type;
  int32_t start;
  int32_t end;
};

// The nine leading words of a sampler chunk, its loops and any extra words.
inline Bytes samplerBody(const std::vector<Loop>& loops, const std::vector<int32_t>& extra,
                         uint32_t samplerDataSize) {
  Bytes b;
  b.u32(0).u32(0).u32(22675).u32(60).u32(0).u32(0).u32(0);
  b.u32(static_cast<uint32_t>(loops.size())).u32(samplerDataSize);
  for (const Loop& l : loops) b.u32(0).u32(l.type).i32(l.start).i32(l.end).u32(0).u32(0);
  for (int32_t w : extra) b.i32(w);
  return b;
}

// The usual sampler chunk: one loop and the start-point word.
inline Bytes samplerChunk(int32_t start, int32_t loopStart, int32_t loopEnd, uint32_t type = 0) {
  return chunk("smpl", samplerBody({{type, loopStart, loopEnd}}, {start}, 4));
}

// Test signal: distinct, signed values in every channel of every frame, some
// at the extremes of the range.
inline int16_t patternValue(int frame, int channel) {
  static const int16_t edge[] = {32767, -32768};
  if (frame < 2) return edge[(frame + channel) % 2];
  return static_cast<int16_t>((channel ? -1 : 1) * (frame * 997 % 30000) + channel);
}

inline Bytes pcmFrames(int frames, int channels) {
  Bytes b;
  for (int k = 0; k < frames; ++k)
    for (int c = 0; c < channels; ++c) b.u16(static_cast<uint16_t>(patternValue(k, c)));
  return b;
}

// A scratch file name unique to this process and test.
inline std::string scratchPath(const std::string& name) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info ? std::string(info->test_suite_name()) + "_" + info->name() : "x";
  for (char& ch : test)
    if (!(isalnum(static_cast<unsigned char>(ch)))) ch = '_';
  return ::testing::TempDir() + "tamsorel_" + std::to_string(TAMSOREL_TEST_PID) + "_" + test +
         "_" + name;
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.data.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

inline uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Removes the file when the test ends, however it ends.
struct ScratchFile {
  std::string path;
  explicit ScratchFile(const std::string& name) : path(scratchPath(name)) { std::remove(path.c_str()); }
  ~ScratchFile() { std::remove(path.c_str()); }
  const char* c_str() const { return path.c_str(); }
};

}  // namespace wavtest
