#include "files/WavFile.h"

#include <emmintrin.h>

#include <cfenv>
#include <cfloat>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kRiffId = wavChunkId("RIFF");
constexpr uint32_t kWaveId = wavChunkId("WAVE");
constexpr uint32_t kFormatId = wavChunkId("fmt ");
constexpr uint32_t kDataId = wavChunkId("data");
constexpr uint32_t kSamplerId = wavChunkId("smpl");

// The walk's own state while chunks are still being read; never returned.
constexpr WavOpenResult kStillWalking = static_cast<WavOpenResult>(6);

// What the writer puts in front of the samples: RIFF header, format chunk,
// sampler chunk and data chunk header.
constexpr uint32_t kHeaderBytes = sizeof(RiffHeader) + sizeof(ChunkHeader) + sizeof(WavFormat) +
                                  sizeof(ChunkHeader) + sizeof(SamplerChunkBody) +
                                  sizeof(ChunkHeader);
static_assert(kHeaderBytes == 116, "the samples start at offset 116");
constexpr int64_t kRiffSizeOffset = offsetof(RiffHeader, riffSize);
constexpr int64_t kDataSizeOffset = kHeaderBytes - sizeof(ChunkHeader) + offsetof(ChunkHeader, size);
static_assert(kDataSizeOffset == 112, "data chunk size field");

// Stereo 16-bit: the only layout the writer makes.
constexpr uint32_t kWriterFrameBytes = 4;

// The reader takes a chunk size with the top bit set for the end of the
// chunk list, so the writer stops short of that: the largest data chunk that
// still reads back, in whole frames. The RIFF size (108 more) still fits.
constexpr uint32_t kMaxDataBytes = 0x7FFFFFFFu / kWriterFrameBytes * kWriterFrameBytes;

// 1.5 x 2^23: adding it and taking it away again leaves the nearest whole
// number (ties to even) of any float below 2^22 in magnitude. That needs
// floats evaluated as floats, which SSE arithmetic guarantees.
constexpr float kRoundingBias = 12582912.0f;
static_assert(FLT_EVAL_METHOD == 0, "float expressions must be evaluated in single precision");

SamplerChunkBody initialSamplerBody() {
  SamplerChunkBody body{};
  body.numberOfLoops = 1;
  body.samplerDataSize = 4;
  return body;
}

int16_t toPcm16(float value) {
  const float scaled = value * 32767.0f;
  if (scaled != scaled) return 0;  // NaN carries no level: silence
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  const float rounded = (scaled + kRoundingBias) - kRoundingBias;
  return static_cast<int16_t>(rounded);
}

// Frames of two float arrays to interleaved 16-bit values, each value as
// toPcm16 makes it. Four frames at a time: the products are clamped to the
// 16-bit range (a NaN, which the clamp turns into -32768, is put back to 0
// after) and rounded with the same bias as toPcm16, so every rounding mode
// gives what toPcm16 gives; a frame's two values then make one 32-bit word,
// left in the low half.
void toPcmFrames(const float* left, const float* right, uint32_t frames, int16_t* values) {
  const __m128 gain = _mm_set1_ps(32767.0f);
  const __m128 lowest = _mm_set1_ps(-32768.0f);
  const __m128 highest = _mm_set1_ps(32767.0f);
  const __m128 bias = _mm_set1_ps(kRoundingBias);
  const __m128i lowHalf = _mm_set1_epi32(0xFFFF);
  auto toInts = [&](__m128 samples) {
    const __m128 scaled = _mm_mul_ps(samples, gain);
    const __m128 clamped = _mm_min_ps(_mm_max_ps(scaled, lowest), highest);
    const __m128 rounded = _mm_sub_ps(_mm_add_ps(clamped, bias), bias);  // a whole number: exact below
    const __m128i notNumber = _mm_castps_si128(_mm_cmpunord_ps(scaled, scaled));
    return _mm_andnot_si128(notNumber, _mm_cvttps_epi32(rounded));
  };
  uint32_t k = 0;
  for (; k + 4 <= frames; k += 4) {
    const __m128i l = toInts(_mm_loadu_ps(left + k));
    const __m128i r = toInts(_mm_loadu_ps(right + k));
    const __m128i words = _mm_or_si128(_mm_and_si128(l, lowHalf), _mm_slli_epi32(r, 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 2 * k), words);
  }
  for (; k < frames; ++k) {
    values[2 * k] = toPcm16(left[k]);
    values[2 * k + 1] = toPcm16(right[k]);
  }
}

// The conversion is defined with round-to-nearest, but the thread that calls
// it may run with another mode (the sampler's frame loops truncate), so the
// pass sets it and gives the caller's mode back afterwards.
class NearestRounding {
 public:
  NearestRounding() : saved(std::fegetround()) {
    if (saved != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  }
  ~NearestRounding() {
    if (saved != FE_TONEAREST) std::fesetround(saved);
  }
  NearestRounding(const NearestRounding&) = delete;
  NearestRounding& operator=(const NearestRounding&) = delete;

 private:
  int saved;
};

// 16-bit values to floats, v / 32768, which is exact in single precision
// (32767 gives 0.999969482421875) under any rounding: stereo values
// interleaved left, right; mono values go to both arrays. Four frames at a
// time: a stereo frame is one 32-bit word with the left value in its low
// half, so shifts split it and sign-extend both halves.
void toFloats(const int16_t* values, bool stereo, uint32_t frames, float* left, float* right) {
  constexpr float kScale = 1.0f / 32768.0f;
  const __m128 scale = _mm_set1_ps(kScale);
  uint32_t k = 0;
  if (stereo) {
    for (; k + 4 <= frames; k += 4) {
      const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 2 * k));
      const __m128i lefts = _mm_srai_epi32(_mm_slli_epi32(words, 16), 16);
      const __m128i rights = _mm_srai_epi32(words, 16);
      _mm_storeu_ps(left + k, _mm_mul_ps(_mm_cvtepi32_ps(lefts), scale));
      _mm_storeu_ps(right + k, _mm_mul_ps(_mm_cvtepi32_ps(rights), scale));
    }
    for (; k < frames; ++k) {
      left[k] = values[2 * k] * kScale;
      right[k] = values[2 * k + 1] * kScale;
    }
  } else {
    for (; k + 4 <= frames; k += 4) {
      // Four values, each widened with its sign into a 32-bit lane.
      const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(values + k));
      const __m128i widened = _mm_srai_epi32(_mm_unpacklo_epi16(four, four), 16);
      const __m128 converted = _mm_mul_ps(_mm_cvtepi32_ps(widened), scale);
      _mm_storeu_ps(left + k, converted);
      _mm_storeu_ps(right + k, converted);
    }
    for (; k < frames; ++k) {
      left[k] = right[k] = values[k] * kScale;
    }
  }
}

// The chunk walk reads the file through a buffer of its own: headers and
// small bodies come out of it, and skipping a body only moves the position.
// A file of a million tiny chunks then costs one read per buffer rather than
// a read and a seek per chunk, on whichever thread opens it (the audio
// thread, for a load).
class ChunkReader {
 public:
  // `position` is where the file stands now.
  ChunkReader(FileHandle file, int64_t position) : file(file), position(position), fileOffset(position) {}

  // Copies up to `count` bytes from the position on and moves past them;
  // `got` falls short only at the end of the file. False when a read fails.
  bool read(void* bytes, uint32_t count, uint32_t& got) {
    auto* to = static_cast<unsigned char*>(bytes);
    const int64_t inside = position - bufferStart;
    if (bufferFilled && inside >= 0 && inside + count <= static_cast<int64_t>(bufferBytes)) {
      // All of it in the buffer: the usual case, a header or a short body.
      std::memcpy(to, buffer + inside, count);
      position += count;
      got = count;
      return true;
    }
    got = 0;
    while (got < count) {
      if (!buffered() && !fill()) return false;
      const int64_t at = position - bufferStart;
      const int64_t available = static_cast<int64_t>(bufferBytes) - at;
      if (available <= 0) return true;  // end of the file
      const uint32_t take = available < count - got ? static_cast<uint32_t>(available) : count - got;
      std::memcpy(to + got, buffer + at, take);
      got += take;
      position += take;
    }
    return true;
  }

  // Moves the position on by `distance` bytes (0 or more); no file access.
  void skip(int64_t distance) { position += distance; }

  // Whether any byte lies at the position. False when a read fails.
  bool bytesFollow(bool& follow) {
    follow = false;
    if (!buffered() && !fill()) return false;
    follow = position - bufferStart < static_cast<int64_t>(bufferBytes);
    return true;
  }

  int64_t offset() const { return position; }

 private:
  // The position lies inside the buffer, or right at its end after a buffer
  // the file could not fill (the end of the file).
  bool buffered() const {
    const int64_t at = position - bufferStart;
    return bufferFilled && at >= 0 &&
           (at < static_cast<int64_t>(bufferBytes) || (at == bufferBytes && bufferBytes < sizeof buffer));
  }

  // Reads the buffer from the position on; a walk that skipped nothing since
  // the last read needs no seek.
  bool fill() {
    bufferFilled = false;
    const int64_t from = fileOffset;
    fileOffset = -1;  // unknown until the calls below succeed
    int64_t at = from;
    if (position != from && !fileSeek(file, position, FileOrigin::Begin, at)) return false;
    if (!fileRead(file, buffer, sizeof buffer, bufferBytes)) return false;
    fileOffset = position + bufferBytes;
    bufferStart = position;
    bufferFilled = true;
    return true;
  }

  FileHandle file;
  int64_t position;         // file offset of the next byte the walk takes
  int64_t fileOffset;       // where the file itself stands
  int64_t bufferStart = 0;  // file offset of buffer[0]
  uint32_t bufferBytes = 0;  // bytes of the file in the buffer
  bool bufferFilled = false;
  // Small enough for any thread's stack, large enough that even a file of
  // nothing but 8-byte chunk headers takes one read per 2048 of them.
  unsigned char buffer[16384];
};

bool writeAt(FileHandle file, int64_t offset, const void* bytes, uint32_t count) {
  int64_t at = 0;
  uint32_t moved = 0;
  return fileSeek(file, offset, FileOrigin::Begin, at) && fileWrite(file, bytes, count, moved);
}

}  // namespace

WavFile::WavFile() : riff{kRiffId, 0, 0}, sampler(initialSamplerBody()) {}

WavFile::WavFile(uint32_t sampleRate, const char* name)
    : riff{kRiffId, 0, kWaveId},
      formatHeader{kFormatId, sizeof(WavFormat)},
      samplerHeader{kSamplerId, sizeof(SamplerChunkBody)},
      dataHeader{kDataId, 0},
      format{1, 2, sampleRate, sampleRate * kWriterFrameBytes, kWriterFrameBytes, 16},
      sampler(initialSamplerBody()),
      fileName(name) {
  // A rate of 0 has no period; 0 there rather than a division by zero.
  sampler.samplePeriod = sampleRate != 0 ? 1000000000u / sampleRate : 0;
}

WavFile::~WavFile() {
  if (fileMode == WavFileMode::Reading) fileClose(readHandle);
  if (fileMode == WavFileMode::Writing) {
    // Never finished, so never whole: it does not take the target's place.
    fileClose(writeHandle);
    fileRemove(writingName);
  }
}

WavOpenResult WavFile::openForReading(const char* name) {
  // One object, one file: a second open would leak or clobber the first.
  if (fileMode != WavFileMode::Closed) return WavCannotOpen;
  const FileHandle file = fileOpenForReading(name);
  if (file == kInvalidFileHandle) return WavCannotOpen;

  // Nothing of an earlier use of the object may count as found here.
  riff = RiffHeader{kRiffId, 0, 0};
  formatHeader = samplerHeader = dataHeader = ChunkHeader{};
  format = WavFormat{};
  sampler = initialSamplerBody();
  dataStart = dataEnd = 0;
  readable = false;

  readHandle = file;
  fileMode = WavFileMode::Reading;

  uint32_t got = 0;
  if (!fileRead(file, &riff, sizeof riff, got)) return WavReadError;
  if (riff.fileId != kRiffId || riff.formType != kWaveId) return WavNotRiffWave;

  WavOpenResult result = kStillWalking;
  ChunkReader chunks(file, sizeof riff);
  for (;;) {
    const bool haveFormat = formatHeader.id == kFormatId;
    const bool haveData = dataHeader.id == kDataId;
    const bool haveSampler = samplerHeader.id == kSamplerId;
    if (haveFormat && haveData && haveSampler) {
      if (result == kStillWalking) result = WavOk;
      break;
    }
    if (result != kStillWalking) break;

    ChunkHeader header{};
    if (!chunks.read(&header, sizeof header, got)) {
      result = WavReadError;
      continue;
    }
    // An empty data chunk is a real chunk (a saved empty recording has one);
    // any other size of 0, a size or id with the top bit set, or a trailing
    // fragment shorter than a header ends the chunk list.
    const bool emptyData = header.id == kDataId && header.size == 0;
    if (got < sizeof header || static_cast<int32_t>(header.id) <= 0 ||
        (static_cast<int32_t>(header.size) <= 0 && !emptyData)) {
      result = haveFormat && haveData ? WavOk : WavBadStructure;
      continue;
    }
    const int64_t size = header.size;
    const int64_t padded = size + (size & 1);

    if (header.id == kFormatId) {
      formatHeader = header;
      // A shorter body would be judged from the next chunk's bytes.
      if (size < static_cast<int64_t>(sizeof format)) {
        result = WavBadStructure;
        continue;
      }
      if (!chunks.read(&format, sizeof format, got)) {
        result = WavReadError;
        continue;
      }
      if (got < sizeof format) {
        result = WavBadStructure;
        continue;
      }
      chunks.skip(padded - got);
      if (format.formatTag != 1 || (format.channels != 1 && format.channels != 2) ||
          format.bitsPerSample != 16) {
        result = WavUnsupportedFormat;
      }
    } else if (header.id == kDataId) {
      if (!haveFormat) {
        result = WavBadStructure;
        continue;
      }
      if (emptyData) {
        // Empty only when the file ends here, as a saved empty recording
        // does. Bytes after a size of 0 are samples whose size was never
        // written (a save cut short, a streaming recorder's file): not a
        // recording to replace the one playing with silence.
        bool follow = false;
        if (!chunks.bytesFollow(follow)) {
          result = WavReadError;
          continue;
        }
        if (follow) {
          result = WavBadStructure;
          continue;
        }
      }
      dataHeader = header;
      dataStart = chunks.offset();
      dataEnd = dataStart + size;
      chunks.skip(padded);
    } else if (header.id == kSamplerId) {
      samplerHeader = header;
      // Only the body's own bytes are read: fields past a short body keep
      // their initial values instead of taking bytes of the next chunk.
      unsigned char body[sizeof(SamplerChunkBody)];
      const auto want = static_cast<uint32_t>(size < 64 ? size : 64);
      static_assert(sizeof body == 64, "sampler chunk body");
      if (!chunks.read(body, want, got)) {
        result = WavReadError;
        continue;
      }
      sampler = initialSamplerBody();
      std::memcpy(&sampler, body, got);
      // With more loops these bytes belong to the second loop.
      if (sampler.numberOfLoops > 1) sampler.startFrameData = 0;
      if (haveFormat && haveData) {
        result = WavOk;
        continue;
      }
      chunks.skip(padded - got);
    } else {
      chunks.skip(padded);
    }
  }

  int64_t at = 0;
  if (!fileSeek(file, dataStart, FileOrigin::Begin, at) && result == WavOk) result = WavReadError;
  readable = result == WavOk;
  return result;
}

bool WavFile::ensureConversionBuffer(uint32_t bytes) {
  if (conversionBuffer && conversionBufferBytes == bytes) return true;
  int16_t* fresh = new (std::nothrow) int16_t[bytes / 2 + 1];
  if (fresh == nullptr) return false;
  conversionBuffer.reset(fresh);
  conversionBufferBytes = bytes;
  return true;
}

int WavFile::readFrames(float* left, float* right, int maximumFrames) {
  storedFrames = 0;
  if (!readable || left == nullptr || right == nullptr || maximumFrames <= 0) return 0;
  int64_t position = 0;
  if (!fileSeek(readHandle, 0, FileOrigin::Current, position) || position >= dataEnd) return 0;

  // Never more than the caller's arrays hold, nor more than the data chunk has
  // left, in whole frames: bytes after the chunk are not samples.
  const uint32_t bytesPerFrame = frameBytes();
  int64_t wanted = static_cast<int64_t>(maximumFrames) * bytesPerFrame;
  if (wanted > dataEnd - position) wanted = dataEnd - position;
  wanted -= wanted % bytesPerFrame;
  if (wanted == 0) return 0;
  const auto bytes = static_cast<uint32_t>(wanted);  // below 2^31: chunk sizes are positive int32
  const uint32_t piece = bytes < kReadPieceBytes ? bytes : kReadPieceBytes;
  if (!ensureConversionBuffer(piece)) return 0;

  // Piece by piece, each converted while it is still in the caches: one
  // read of the whole recording would send it through memory twice more
  // (and, where the heap hands out fresh pages for a buffer that large,
  // fault every page of it in first).
  const bool stereo = format.channels == 2;
  uint32_t frames = 0;
  for (uint32_t done = 0; done < bytes;) {
    const uint32_t want = bytes - done < piece ? bytes - done : piece;
    uint32_t got = 0;
    if (!fileRead(readHandle, conversionBuffer.get(), want, got)) return 0;
    const uint32_t pieceFrames = got / bytesPerFrame;
    toFloats(conversionBuffer.get(), stereo, pieceFrames, left + frames, right + frames);
    frames += pieceFrames;
    storedFrames = frames;
    done += got;
    if (got < want) break;  // the file ended
  }
  return static_cast<int>(frames);
}

void WavFile::writeHeader() {
  const struct {
    const void* bytes;
    uint32_t count;
  } parts[] = {
      {&riff, sizeof riff},          {&formatHeader, sizeof formatHeader},
      {&format, sizeof format},      {&samplerHeader, sizeof samplerHeader},
      {&sampler, sizeof sampler},    {&dataHeader, sizeof dataHeader},
  };
  for (const auto& part : parts) {
    uint32_t moved = 0;
    const bool ok = fileWrite(writeHandle, part.bytes, part.count, moved);
    headerBytesWritten += moved;
    if (!ok) return;  // later parts would land at the wrong offsets
  }
}

int WavFile::writeFrames(const float* left, const float* right, int count) {
  if (fileMode == WavFileMode::Closed) {
    if (fileCreated || fileName == nullptr) return 0;
    const FileHandle file = fileCreateBeside(fileName, writingName, kWritingNameCapacity);
    if (file == kInvalidFileHandle) return 0;
    writeHandle = file;
    fileMode = WavFileMode::Writing;
    fileCreated = true;
    writeHeader();
    if (headerBytesWritten != kHeaderBytes) writeFailed = true;
  }
  if (fileMode != WavFileMode::Writing) return 0;
  // Samples behind a broken header would sit at the wrong offsets.
  if (count <= 0 || left == nullptr || right == nullptr || headerBytesWritten != kHeaderBytes) {
    return 0;
  }

  const uint32_t room = (kMaxDataBytes - dataBytesWritten) / kWriterFrameBytes;
  const uint32_t frames = static_cast<uint32_t>(count) < room ? static_cast<uint32_t>(count) : room;
  if (frames == 0) return 0;
  const uint32_t bytes = frames * kWriterFrameBytes;
  const uint32_t piece = bytes < kWritePieceBytes ? bytes : kWritePieceBytes;
  if (!ensureConversionBuffer(piece)) {
    // Short of memory: these frames never reach the file, so it is not whole.
    writeFailed = true;
    return 0;
  }

  // Piece by piece, as the reader does; the first short write ends it (it
  // still counts what moved, but the file is no longer whole).
  int16_t* values = conversionBuffer.get();
  uint32_t moved = 0;
  for (uint32_t done = 0; done < frames;) {
    const uint32_t pieceFrames = frames - done < piece / kWriterFrameBytes ? frames - done : piece / kWriterFrameBytes;
    {
      NearestRounding nearest;
      toPcmFrames(left + done, right + done, pieceFrames, values);
    }
    uint32_t pieceMoved = 0;
    const bool whole = fileWrite(writeHandle, values, pieceFrames * kWriterFrameBytes, pieceMoved);
    dataBytesWritten += pieceMoved;
    moved += pieceMoved;
    done += pieceFrames;
    if (!whole) {
      writeFailed = true;  // the file is no longer whole
      break;
    }
  }
  return static_cast<int>(moved / kWriterFrameBytes);
}

bool WavFile::finishWriting() {
  if (fileMode != WavFileMode::Writing) return false;
  bool ok = true;
  // Sizes are only written where the header really has them: a header cut
  // short by a failed write must not be patched past its end.
  if (headerBytesWritten >= sizeof riff) {
    riff.riffSize = headerBytesWritten + dataBytesWritten - 8;
    ok = writeAt(writeHandle, kRiffSizeOffset, &riff.riffSize, sizeof riff.riffSize) && ok;
  } else {
    ok = false;
  }
  if (headerBytesWritten == kHeaderBytes) {
    dataHeader.size = dataBytesWritten;
    ok = writeAt(writeHandle, kDataSizeOffset, &dataHeader.size, sizeof dataHeader.size) && ok;
  } else {
    ok = false;
  }
  // On the disk before it takes the target's place: a rename can reach the
  // disk before the bytes it names, and a power cut then would leave an
  // empty file where the old take was.
  if (ok && !writeFailed) ok = fileFlush(writeHandle);
  ok = fileClose(writeHandle) && ok && !writeFailed;
  writeHandle = kInvalidFileHandle;
  fileMode = WavFileMode::Closed;
  // Only a whole file takes the target's place; anything less goes, and the
  // old file stays as it was.
  if (ok) ok = fileReplace(writingName, fileName);
  if (!ok) fileRemove(writingName);
  return ok;
}

bool WavFile::rewind() {
  if (!readable) return false;
  int64_t at = 0;
  return fileSeek(readHandle, dataStart, FileOrigin::Begin, at);
}

int64_t WavFile::seekFrame(int frame) {
  if (!readable) return -1;
  int64_t target = dataStart + static_cast<int64_t>(frame) * frameBytes();
  if (target < dataStart) target = dataStart;
  if (target > dataEnd) target = dataEnd;
  int64_t at = 0;
  return fileSeek(readHandle, target, FileOrigin::Begin, at) ? at : -1;
}

int WavFile::tellFrame() {
  if (!readable) return 0;
  int64_t at = 0;
  if (!fileSeek(readHandle, 0, FileOrigin::Current, at) || at < dataStart) return 0;
  return static_cast<int>((at - dataStart) / frameBytes());
}
