/*
 * Turns the bytes of a 16-bit PCM RIFF/WAVE file, mono or stereo, into two float channels plus
 * loop and start frames. The file is read whole into memory, then one pass over the chunk list
 * notes where the samples lie and copies the sampler fields, and decoding happens only after that
 * pass succeeds. The format chunk has to come before the data chunk, while the sampler chunk is
 * optional and may stand anywhere.
 */
#include "ReferenceWav.h"

#include <cstdio>

namespace reference {

namespace {

uint32_t word(const std::vector<uint8_t>& b, size_t at) {
  // Each byte is widened before its shift, since a byte of 128 or more shifted by 24 would not fit
  // a signed int.
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t half(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
// The first character lands in the lowest byte, matching word(), so "RIFF" becomes 0x46464952.
constexpr uint32_t id(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) | static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

}  // namespace

// Every refusal returns before contents is first written, so a false result leaves the caller's
// struct as it was.
bool parseWav(const std::vector<uint8_t>& b, WavContents* contents) {
  const size_t size = b.size();
  if (size < 12 || word(b, 0) != id("RIFF") || word(b, 8) != id("WAVE")) return false;
  bool haveFormat = false, haveData = false, haveSampler = false;
  uint16_t channels = 0;
  size_t dataStart = 0, dataEnd = 0;
  // The sampler chunk body as read; fields past a short chunk stay 0.
  uint8_t sampler[64] = {};
  sampler[28] = 1;  // one loop
  sampler[32] = 4;  // sampler-specific data size
  size_t pos = 12;
  for (;;) {
    if (haveFormat && haveData && haveSampler) break;
    if (pos + 8 > size) {
      // End of the chunk list.
      if (!(haveFormat && haveData)) return false;
      break;
    }
    const uint32_t chunk = word(b, pos);
    const uint32_t chunkSize = word(b, pos + 4);
    const size_t body = pos + 8;
    // The signed tests also stop the walk at sizes of 2^31 and above; once format and data are
    // known, such a header merely ends the list.
    if (static_cast<int32_t>(chunk) <= 0 ||
        (static_cast<int32_t>(chunkSize) <= 0 && !(chunk == id("data") && chunkSize == 0))) {
      if (!(haveFormat && haveData)) return false;
      break;
    }
    // Chunks start on even offsets, so a size of 5 advances 6 bytes.
    const size_t padded = chunkSize + (chunkSize & 1u);
    if (chunk == id("fmt ")) {
      if (chunkSize < 16 || body + 16 > size) return false;
      const uint16_t tag = half(b, body), count = half(b, body + 2), bits = half(b, body + 14);
      if (tag != 1 || (count != 1 && count != 2) || bits != 16) return false;
      channels = count;
      haveFormat = true;
      pos = body + padded;
    } else if (chunk == id("data")) {
      if (!haveFormat) return false;
      if (chunkSize == 0 && body < size) return false;  // an unfinished file, not an empty one
      haveData = true;
      dataStart = body;
      dataEnd = body + chunkSize;
      pos = body + padded;
    } else if (chunk == id("smpl")) {
      haveSampler = true;
      size_t have = chunkSize < 64 ? chunkSize : 64;
      if (body + have > size) have = size > body ? size - body : 0;
      // Bytes missing from a short chunk take the defaults again, giving a loop count of 1 if byte
      // 28 is absent.
      for (size_t i = 0; i < 64; ++i) sampler[i] = i < have ? b[body + i] : (i == 28 ? 1 : i == 32 ? 4 : 0);
      if (haveFormat && haveData) break;
      pos = body + padded;
    } else {
      pos = body + padded;
    }
  }
  const std::vector<uint8_t> body(sampler, sampler + 64);
  const uint32_t loops = word(body, 28);
  contents->loopStartFrame = static_cast<int32_t>(word(body, 44));
  contents->loopEndFrame = static_cast<int32_t>(word(body, 48));
  // The first loop record fills bytes 36 to 59; with a second loop, byte 60 belongs to that record
  // and is no start point.
  contents->startFrame = loops > 1 ? 0 : static_cast<int32_t>(word(body, 60));
  contents->channels = channels;
  // A cut-off chunk keeps its whole frames: 10 stereo bytes give 10 / 4 = 2 frames.
  if (dataEnd > size) dataEnd = size;
  const size_t frameBytes = 2u * channels;
  const size_t frames = dataEnd > dataStart ? (dataEnd - dataStart) / frameBytes : 0;
  contents->left.resize(frames);
  contents->right.resize(frames);
  for (size_t k = 0; k < frames; ++k) {
    const size_t at = dataStart + k * frameBytes;
    // The int16_t cast restores the sign, so 0x8000 becomes -1.0.
    const float l = static_cast<int16_t>(half(b, at)) * (1.0f / 32768.0f);
    const float r = channels == 2 ? static_cast<int16_t>(half(b, at + 2)) * (1.0f / 32768.0f) : l;
    contents->left[k] = l;
    contents->right[k] = r;
  }
  return true;
}

bool readWavFile(const std::string& path, WavContents* contents) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(file);
  return parseWav(bytes, contents);
}

}  // namespace reference
