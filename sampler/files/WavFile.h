#pragma once
// WavFile: moves a recording (two float arrays, one value per frame) to and
// from a RIFF WAVE file of 16-bit PCM with a sampler chunk ("smpl") that
// carries the start, loop and end points. One object serves one file in one
// direction: an empty object is opened on an existing file and read from; an
// object made with a sample rate and a file name creates that file on its
// first writeFrames and is written to.
//
// The headers are kept as records laid out byte for byte as they stand in the
// file, so writing a header is writing the record and reading one is reading
// into it. That works because the file is little-endian and so is every
// target this library is built for.
//
// Threads: the object has no lock. [one thread at a time] It is made and
// opened on the thread that handles pin changes (the audio thread, for a load)
// and then used there or on one reload or save thread. Every call may do file
// I/O: none belongs in a frame loop.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "files/FileLayer.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the WAV records are read and written as raw little-endian bytes");

// A chunk id as the 32-bit little-endian word its four characters make.
constexpr uint32_t wavChunkId(const char (&id)[5]) {
  return static_cast<uint32_t>(static_cast<unsigned char>(id[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(id[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(id[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(id[3])) << 24;
}

// The first 12 bytes of the file.
struct RiffHeader {
  uint32_t fileId;    // 0: "RIFF"
  uint32_t riffSize;  // 4: bytes of the file after this field (file size - 8)
  uint32_t formType;  // 8: "WAVE"
};

// The 8 bytes in front of every chunk body.
struct ChunkHeader {
  uint32_t id;    // 0: four characters, e.g. "fmt ", "data", "smpl"
  uint32_t size;  // 4: bytes of the body, not counting the pad byte of an odd size
};

// Body of the "fmt " chunk (its first 16 bytes).
struct WavFormat {
  uint16_t formatTag;      // 0: 1 = integer PCM
  uint16_t channels;       // 2: 1 mono, 2 stereo (left, right interleaved)
  uint32_t sampleRate;     // 4: frames per second
  uint32_t byteRate;       // 8: sampleRate x blockAlign
  uint16_t blockAlign;     // 12: bytes per frame
  uint16_t bitsPerSample;  // 14: 16
};

// One loop of the sampler chunk.
struct SampleLoop {
  uint32_t cuePointId;  // 0: 0
  uint32_t type;        // 4: 0 forward, 1 alternating, 2 backward; 99 means looping is off
  int32_t start;        // 8: loop point, whole frames
  int32_t end;          // 12: end point, whole frames
  uint32_t fraction;    // 16: 0
  uint32_t playCount;   // 20: 0 = endless
};

// Body of the "smpl" chunk with one loop and one word of sampler data.
struct SamplerChunkBody {
  uint32_t manufacturer;          // 0: 0
  uint32_t product;               // 4: 0
  uint32_t samplePeriod;          // 8: nanoseconds per frame
  uint32_t midiUnityNote;         // 12: 0
  uint32_t midiPitchFraction;     // 16: 0
  uint32_t smpteFormat;           // 20: 0
  uint32_t smpteOffset;           // 24: 0
  uint32_t numberOfLoops;         // 28: 1
  uint32_t samplerDataSize;       // 32: 4 (the start-point word below)
  SampleLoop loop;                // 36: the one loop
  int32_t startFrameData;         // 60: sampler-specific data: the start point, whole frames
};

static_assert(sizeof(RiffHeader) == 12 && offsetof(RiffHeader, riffSize) == 4 &&
              offsetof(RiffHeader, formType) == 8, "RiffHeader layout");
static_assert(sizeof(ChunkHeader) == 8 && offsetof(ChunkHeader, size) == 4, "ChunkHeader layout");
static_assert(sizeof(WavFormat) == 16 && offsetof(WavFormat, channels) == 2 &&
              offsetof(WavFormat, sampleRate) == 4 && offsetof(WavFormat, byteRate) == 8 &&
              offsetof(WavFormat, blockAlign) == 12 && offsetof(WavFormat, bitsPerSample) == 14,
              "WavFormat layout");
static_assert(sizeof(SampleLoop) == 24 && offsetof(SampleLoop, type) == 4 &&
              offsetof(SampleLoop, start) == 8 && offsetof(SampleLoop, end) == 12 &&
              offsetof(SampleLoop, fraction) == 16 && offsetof(SampleLoop, playCount) == 20,
              "SampleLoop layout");
static_assert(sizeof(SamplerChunkBody) == 64 && offsetof(SamplerChunkBody, samplePeriod) == 8 &&
              offsetof(SamplerChunkBody, numberOfLoops) == 28 &&
              offsetof(SamplerChunkBody, samplerDataSize) == 32 &&
              offsetof(SamplerChunkBody, loop) == 36 &&
              offsetof(SamplerChunkBody, startFrameData) == 60, "SamplerChunkBody layout");

enum WavOpenResult : int32_t {
  WavOk = 0,                 // format and data chunks found; positioned at the first frame
  WavCannotOpen = 1,         // the file cannot be opened (or the object is already in use)
  WavNotRiffWave = 2,        // not a RIFF WAVE file, or shorter than 12 bytes
  WavUnsupportedFormat = 3,  // anything but 16-bit integer PCM with 1 or 2 channels
  WavBadStructure = 4,       // data before format, a chunk missing, a truncated format chunk,
                             // a data chunk of size 0 with bytes after it
  WavReadError = 5,          // the system failed a read while walking the chunks
};

enum class WavFileMode : int32_t {
  Reading = 0,  // a file is open for reading
  Writing = 1,  // a file is open for writing
  Closed = 2,   // no file is open
};

class WavFile {
 public:
  // Room for the name of the file a writer fills: a whole file name and the
  // suffix that makes it a name of its own.
  static constexpr uint32_t kWritingNameCapacity = 300 + 64;

  // The empty object, to be opened for reading.
  WavFile();
  // A writer for a stereo 16-bit file at `sampleRate`. `fileName` is borrowed:
  // the caller keeps the text alive and unchanged until finishWriting.
  // The writer fills a new file beside it and puts that in the place of
  // `fileName` only once every byte and both sizes are written, so an
  // existing file is replaced whole or not at all.
  WavFile(uint32_t sampleRate, const char* fileName);
  // [pin-change handler, reload or save thread] Closes the file of the current mode. A writer
  // that was not finished removes the file it was filling; `fileName` stays as it was.
  virtual ~WavFile();

  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;

  // [load: audio thread; reload thread] Opens `fileName` and walks its chunks; afterwards the
  // position is at the first sample byte. From the moment the file is open the object is Reading,
  // also when the result is an error; only an object that is Closed can open.
  WavOpenResult openForReading(const char* fileName);

  // [load: audio thread; reload thread] Reads up to `maximumFrames` frames from the current
  // position and converts them to floats (v / 32768); a mono file fills both arrays alike. Writes
  // at most `maximumFrames` values into each array whatever the file claims, and never counts
  // bytes after the data chunk. Returns the frames converted; 0 when nothing is left, a read
  // fails, or the last open did not succeed. The file is read in pieces of kReadPieceBytes: a read
  // that fails after the first piece has stored the frames before it (framesStored()), although
  // it returns 0, so callers read into buffers that nobody plays beyond the length they set.
  int readFrames(float* left, float* right, int maximumFrames);
  // Frames the last readFrames stored into the arrays, also when it failed halfway.
  int framesStored() const { return static_cast<int>(storedFrames); }

  // [save thread] The first call creates the new file and writes the 116-byte header (so the
  // point setters must come before it); every call then appends `count`
  // frames (converted and written a piece at a time), each value times 32767 rounded to nearest-even and saturated to
  // -32768..32767, NaN as 0. Returns the frames written; 0 when the file cannot
  // be created (the object stays Closed; also when `fileName` names something
  // that is no regular file) or was already finished.
  int writeFrames(const float* left, const float* right, int count);

  // [save thread] Puts the real sizes into the header, closes the new file and puts it in the
  // place of `fileName`. Returns whether it did; after any failure on the way
  // (a write that fell short, a full disk, a target that cannot be replaced)
  // the new file is removed and `fileName` left as it was. False, and nothing
  // happens, when no file was created or it was finished already.
  bool finishWriting();

  // Channels of the format chunk: 1 or 2 after a successful open.
  uint16_t channelCount() const { return format.channels; }

  int32_t startFrame() const { return sampler.startFrameData; }
  void setStartFrame(int32_t frame) { sampler.startFrameData = frame; }
  int32_t loopStartFrame() const { return sampler.loop.start; }
  void setLoopStartFrame(int32_t frame) { sampler.loop.start = frame; }
  int32_t loopEndFrame() const { return sampler.loop.end; }
  void setLoopEndFrame(int32_t frame) { sampler.loop.end = frame; }
  void setLoopType(uint32_t type) { sampler.loop.type = type; }

  WavFileMode mode() const { return fileMode; }

  // [whichever thread reads the object] Positioning of an object open for reading. The position
  // never leaves the data chunk: seekFrame clamps to its first byte and to its end and returns
  // the new file offset (-1 when not readable); tellFrame gives the frame the next read starts
  // at.
  bool rewind();
  int64_t seekFrame(int frame);
  int tellFrame();

 private:
  // Bytes of one frame as the reader uses it: 2 per channel. The file's own
  // block align is not trusted for this; a wrong one does not change where
  // the samples are.
  uint32_t frameBytes() const { return 2u * format.channels; }
  bool ensureConversionBuffer(uint32_t bytes);
  void writeHeader();

  WavFileMode fileMode = WavFileMode::Closed;
  FileHandle readHandle = kInvalidFileHandle;
  FileHandle writeHandle = kInvalidFileHandle;

  RiffHeader riff{};
  ChunkHeader formatHeader{};
  ChunkHeader samplerHeader{};
  ChunkHeader dataHeader{};
  WavFormat format{};
  SamplerChunkBody sampler{};

  // Reads and writes go through the conversion buffer in pieces of these
  // many bytes at most (whole frames, mono or stereo), so that a piece and
  // its floats stay in the caches: a quarter of a megabyte read (its floats
  // take twice as much), a megabyte written (fewer, larger writes).
  static constexpr uint32_t kReadPieceBytes = 256 * 1024;
  static constexpr uint32_t kWritePieceBytes = 1024 * 1024;

  // Reused between calls; replaced only when a call needs another byte count.
  std::unique_ptr<int16_t[]> conversionBuffer;
  uint32_t conversionBufferBytes = 0;

  uint32_t headerBytesWritten = 0;
  uint32_t dataBytesWritten = 0;
  // 64-bit so that a chunk claiming up to 4 GiB never wraps an offset.
  int64_t dataStart = 0;
  int64_t dataEnd = 0;

  const char* fileName = nullptr;  // borrowed, writer only
  bool fileCreated = false;        // a writer makes its file once
  bool writeFailed = false;        // some byte did not reach the new file
  // The new file being filled beside the target (writer only).
  char writingName[kWritingNameCapacity] = {};
  bool readable = false;           // the last open returned WavOk
  uint32_t storedFrames = 0;       // frames the last readFrames stored
};
