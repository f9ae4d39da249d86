/*
 * Converts between WAV images in memory and interleaved float samples. Decoding walks the RIFF
 * chunks in file order, remembers the format chunk and stops at the first data chunk, whose
 * samples it scales one by one. Encoding works out all sizes first, then appends header and
 * samples to one buffer. The path-taking functions wrap these two with whole-file access, and
 * writeWav also checks that the sizes fit before it encodes.
 */
#include "files/WavCodec.h"

#include "files/WholeFile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace plughost {

namespace {

constexpr uint16_t FORMAT_PCM = 1;
constexpr uint16_t FORMAT_FLOAT = 3;
constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters.
// The caller makes sure the bytes exist.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Low byte first; bits above the lower 16 are dropped.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
// Takes exactly four characters, so "fmt " needs its trailing space; the terminating zero is not
// written.
void putId(std::vector<uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }

// Rounds to nearest and saturates; a NaN becomes silence rather than the
// arbitrary value a bare float-to-int conversion would give.
int32_t toInteger(float x, double scale, int32_t lo, int32_t hi) {
  if (std::isnan(x)) return 0;
  const double v = std::nearbyint(static_cast<double>(x) * scale);
  // The limits are applied while the value is still a double, because converting an out-of-range
  // double to an integer is undefined. At scale 32767 an input of 1.5 gives 49150 and comes out as
  // 32767; infinities end at the limits too.
  if (v < lo) return lo;
  if (v > hi) return hi;
  return static_cast<int32_t>(v);
}

// Expects a format and width that decodeWav has already accepted, and bits / 8 readable bytes at
// p. Float that is not 32 bits wide is taken as 64, and PCM that is not 8, 16 or 24 as 32.
float decodeSample(const uint8_t* p, uint16_t format, uint16_t bits) {
  if (format == FORMAT_FLOAT) {
    if (bits == 32) {
      uint32_t u = get32(p);
      float f;
      std::memcpy(&f, &u, 4);
      return f;
    }
    uint64_t u = static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32);
    double d;
    std::memcpy(&d, &u, 8);
    return static_cast<float>(d);
  }
  switch (bits) {
    // 8-bit WAV samples are unsigned with silence at 128: 0 gives -1.0 and 255 gives 0.9921875.
    case 8: return (static_cast<int32_t>(p[0]) - 128) / 128.0f;
    case 16: return static_cast<float>(static_cast<int16_t>(get16(p)) / 32768.0);
    case 24: {
      // The three bytes go to the top of a 32-bit word, so that shifting back down by 8 extends
      // the sign: FF FF FF becomes 0xFFFFFF00, then -1.
      int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                       static_cast<uint32_t>(p[2]) << 24) >> 8;
      return static_cast<float>(v / 8388608.0);
    }
    default: return static_cast<float>(static_cast<int32_t>(get32(p)) / 2147483648.0);
  }
}

}  // namespace

const char* sampleFormatName(SampleFormat format) {
  switch (format) {
    case SampleFormat::Float32: return "float";
    case SampleFormat::Pcm16: return "pcm16";
    case SampleFormat::Pcm24: return "pcm24";
  }
  return "?";
}

// Leaves out untouched until the format checks have passed. The size field of the RIFF header is
// not consulted; the length of bytes sets the limit.
bool decodeWav(const std::vector<uint8_t>& bytes, AudioData& out, std::string& error) {
  const size_t size = bytes.size();
  if (size < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    error = "not a RIFF WAVE file";
    return false;
  }
  bool haveFormat = false;
  uint16_t format = 0, channels = 0, bits = 0, blockAlign = 0;
  uint32_t rate = 0;
  size_t pos = 12;
  while (pos + 8 <= size) {
    const uint8_t* h = bytes.data() + pos;
    const uint32_t chunkSize = get32(h + 4);
    const size_t body = pos + 8;
    // A data chunk that claims more than the file holds gives what is there.
    const size_t available = size - body < chunkSize ? size - body : chunkSize;
    if (std::memcmp(h, "fmt ", 4) == 0) {
      if (available < 16) {
        error = "format chunk too short";
        return false;
      }
      const uint8_t* f = bytes.data() + body;
      format = get16(f);
      channels = get16(f + 2);
      rate = get32(f + 4);
      blockAlign = get16(f + 12);
      bits = get16(f + 14);
      // An extensible header keeps the real tag in the first two bytes of its sub-format, at
      // offset 24. A chunk too short for that keeps 0xFFFE and is refused as unsupported when the
      // data chunk comes.
      if (format == FORMAT_EXTENSIBLE && available >= 26) format = get16(f + 24);
      haveFormat = true;
    } else if (std::memcmp(h, "data", 4) == 0) {
      if (!haveFormat) {
        error = "data chunk before the format chunk";
        return false;
      }
      const bool intOk = format == FORMAT_PCM && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
      const bool floatOk = format == FORMAT_FLOAT && (bits == 32 || bits == 64);
      if (!intOk && !floatOk) {
        error = "unsupported sample format (format tag " + std::to_string(format) + ", " +
                std::to_string(bits) + " bits)";
        return false;
      }
      // Samples must be packed without padding: 24-bit stereo needs a blockAlign of 6. Since
      // channels and bits / 8 are both nonzero here, this also rules out a division by zero below.
      if (channels == 0 || blockAlign != channels * (bits / 8)) {
        error = "inconsistent format chunk";
        return false;
      }
      // Rounds down to whole frames: 10 bytes at a blockAlign of 4 give 2 frames, and the last 2
      // bytes are ignored.
      const size_t frames = available / blockAlign;
      out.channels = channels;
      out.sampleRate = static_cast<int32_t>(rate);
      try {
        out.samples.resize(frames * channels);
      } catch (const std::bad_alloc&) {
        error = "not enough memory for its " + std::to_string(frames) + " frames";
        return false;
      }
      const size_t width = bits / 8;
      for (size_t i = 0; i < frames * channels; ++i)
        out.samples[i] = decodeSample(bytes.data() + body + i * width, format, bits);
      return true;
    }
    // Chunks start on even offsets and the pad byte is not counted in the size, so a chunk of 5
    // bytes is stepped over as 6. A claimed size beyond the end of the file ends the loop.
    pos = body + chunkSize + (chunkSize & 1);
    if (pos < body) break;  // size field wrapped around
  }
  error = haveFormat ? "no data chunk" : "no format chunk";
  return false;
}

bool readWav(const std::string& path, AudioData& out, std::string& error) {
  std::vector<uint8_t> bytes;
  return readWholeFile(path, bytes, error) && decodeWav(bytes, out, error);
}

// Sizes are narrowed to 32 bits here without a check, so the caller must keep them in range, as
// writeWav does.
std::vector<uint8_t> encodeWav(const AudioData& audio, SampleFormat format) {
  const uint16_t bits = format == SampleFormat::Pcm16 ? 16 : format == SampleFormat::Pcm24 ? 24 : 32;
  const uint16_t tag = format == SampleFormat::Float32 ? FORMAT_FLOAT : FORMAT_PCM;
  const uint32_t channels = static_cast<uint32_t>(audio.channels);
  const uint32_t blockAlign = channels * (bits / 8);
  const uint32_t dataBytes = static_cast<uint32_t>(audio.samples.size() * (bits / 8));
  // Float files carry a fact chunk and the two-byte extension size in their
  // format chunk, as readers of non-PCM formats expect.
  const bool fact = tag == FORMAT_FLOAT;
  const uint32_t fmtSize = fact ? 18 : 16;
  // Counts everything after the first 8 bytes, pad byte included. One mono 24-bit sample gives 4 +
  // 24 + 0 + 8 + 3 + 1 = 40, a file of 48 bytes, while the data chunk itself states 3.
  const uint32_t riffSize = 4 + (8 + fmtSize) + (fact ? 12 : 0) + 8 + dataBytes + (dataBytes & 1);

  std::vector<uint8_t> out;
  out.reserve(riffSize + 8);
  putId(out, "RIFF");
  put32(out, riffSize);
  putId(out, "WAVE");
  putId(out, "fmt ");
  put32(out, fmtSize);
  put16(out, tag);
  put16(out, channels);
  put32(out, static_cast<uint32_t>(audio.sampleRate));
  put32(out, static_cast<uint32_t>(audio.sampleRate) * blockAlign);
  put16(out, blockAlign);
  put16(out, bits);
  if (fact) {
    put16(out, 0);  // no extension bytes
    putId(out, "fact");
    put32(out, 4);
    // Counts frames, not single samples: a stereo file with 200 values states 100.
    put32(out, static_cast<uint32_t>(audio.frames()));
  }
  putId(out, "data");
  put32(out, dataBytes);
  for (float x : audio.samples) {
    switch (format) {
      case SampleFormat::Float32: {
        uint32_t u;
        std::memcpy(&u, &x, 4);
        put32(out, u);
        break;
      }
      // Full scale is 32767 here but 32768 in decodeSample, so 1.0 is read back as 32767 / 32768,
      // just below 1.0.
      case SampleFormat::Pcm16: put16(out, static_cast<uint32_t>(toInteger(x, 32767.0, -32768, 32767)) & 0xFFFF); break;
      case SampleFormat::Pcm24: {
        const uint32_t v = static_cast<uint32_t>(toInteger(x, 8388607.0, -8388608, 8388607));
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v >> 16));
        break;
      }
    }
  }
  if (dataBytes & 1) out.push_back(0);
  return out;
}

bool writeWav(const std::string& path, const AudioData& audio, SampleFormat format, std::string& error) {
  // The RIFF sizes are 32 bits wide.
  const uint64_t width = format == SampleFormat::Pcm16 ? 2 : format == SampleFormat::Pcm24 ? 3 : 4;
  const uint64_t dataBytes = static_cast<uint64_t>(audio.samples.size()) * width;
  // The 64 bytes leave room for the headers: at most 50 are added to the data in riffSize, so that
  // sum cannot wrap either.
  if (dataBytes > 0xFFFFFFFFull - 64) {
    error = "cannot write " + path + ": " + mebibytes(static_cast<double>(dataBytes)) +
            " of samples, and a WAV file holds at most 4 GiB";
    return false;
  }
  // The encoded image is a second copy held beside the samples, so memory can run out here even
  // though the audio itself fitted.
  try {
    return writeWholeFile(path, encodeWav(audio, format), error);
  } catch (const std::bad_alloc&) {
    error = "not enough memory to write " + path + " (" + mebibytes(static_cast<double>(dataBytes)) + ")";
    return false;
  }
}

}  // namespace plughost
