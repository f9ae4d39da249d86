// Loading and saving a 180-second stereo recording with WavFile, against the
// floors: the system's read plus one int16-to-float de-interleaving pass,
// libsndfile's raw read plus the same pass, and a clamp, round and write;
// each conversion both as a plain loop and in SSE2 as WavFile does it. The
// floors read and write through the same file layer as WavFile.

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "BenchSupport.h"
#include "ReferenceKernels.h"
#include "WavFixture.h"
#include "files/FileLayer.h"
#include "files/WavFile.h"

namespace bench {

namespace {

// Whether the SSE2 conversions give exactly the plain loops' values, both
// ways, on a second of the recording and on values beyond the 16-bit range
// and not a number.
bool conversionsAgree(const LongRecording& r) {
  constexpr int32_t kFrames = 44100;
  std::vector<float> left(r.left.begin(), r.left.begin() + kFrames), right(r.right.begin(), r.right.begin() + kFrames);
  left[1] = 1.5f;
  left[2] = -7.0f;
  right[3] = std::nanf("");
  right[5] = 0.5f / 32767.0f;  // a tie: to even
  std::vector<int16_t> plain(2 * kFrames), fast(2 * kFrames);
  floatsToPcmScalar(left.data(), right.data(), plain.data(), kFrames);
  floatsToPcmSse2(left.data(), right.data(), fast.data(), kFrames);
  if (plain != fast) return false;
  std::vector<float> plainLeft(kFrames), plainRight(kFrames), fastLeft(kFrames), fastRight(kFrames);
  pcmToFloatsScalar(plain.data(), plainLeft.data(), plainRight.data(), kFrames);
  pcmToFloatsSse2(plain.data(), fastLeft.data(), fastRight.data(), kFrames);
  return plainLeft == fastLeft && plainRight == fastRight;
}

LongRecording makeLongRecording() {
  LongRecording r;
  r.path = scratchFolder() + "/long.wav";
  r.left.assign(kLongFileFrames, 0.0f);
  r.right.assign(kLongFileFrames, 0.0f);
  constexpr int32_t kStretch = 44100;
  for (int32_t done = 0; done < kLongFileFrames; done += kStretch) {
    fillSignal(r.left.data() + done, r.right.data() + done, kStretch, static_cast<uint32_t>(done));
  }
  WavFile writer(44100, r.path.c_str());
  writer.setStartFrame(1000);
  writer.setLoopStartFrame(44100);
  writer.setLoopEndFrame(kLongFileFrames - 1);
  writer.setLoopType(0);
  r.ok = writer.writeFrames(r.left.data(), r.right.data(), kLongFileFrames) == kLongFileFrames &&
         writer.finishWriting() && conversionsAgree(r);
  return r;
}

using Convert = void (*)(const int16_t*, float*, float*, int32_t);
using ConvertBack = void (*)(const float*, const float*, int16_t*, int32_t);

Convert converter(int64_t sse2) { return sse2 != 0 ? &pcmToFloatsSse2 : &pcmToFloatsScalar; }
ConvertBack converterBack(int64_t sse2) { return sse2 != 0 ? &floatsToPcmSse2 : &floatsToPcmScalar; }

// The file opened and positioned at its first sample, or invalid.
FileHandle openAtSamples(const std::string& path) {
  FileHandle file = fileOpenForReading(path.c_str());
  int64_t offset = 0;
  if (file != kInvalidFileHandle && (!fileSeek(file, kWavHeaderBytes, FileOrigin::Begin, offset) ||
                                     offset != kWavHeaderBytes)) {
    fileClose(file);
    file = kInvalidFileHandle;
  }
  return file;
}

void fileFigure(benchmark::State& state, int64_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

constexpr int64_t kDataBytes = static_cast<int64_t>(kLongFileFrames) * 4;

// One read of every sample byte of the file into `into`; false, with the
// benchmark told why, when the file cannot be opened or read.
bool readAllSamples(benchmark::State& state, const std::string& path, int16_t* into, uint32_t& got) {
  FileHandle file = openAtSamples(path);
  if (file == kInvalidFileHandle) {
    state.SkipWithError("cannot open the file");
    return false;
  }
  got = 0;
  const bool ok = fileRead(file, into, static_cast<uint32_t>(kDataBytes), got);
  fileClose(file);
  if (!ok) state.SkipWithError("the read failed");
  return ok;
}

// Frames per chunk of the chunked reads: 64 KiB of samples, well inside L2.
constexpr int32_t kChunkFrames = 16384;

}  // namespace

LongRecording& longRecording() {
  static LongRecording recording = makeLongRecording();
  return recording;
}

const std::string& shorterLongFile() {
  static const std::string path = [] {
    LongRecording& r = longRecording();
    std::string name = scratchFolder() + "/long-minus-one-second.wav";
    WavFile writer(44100, name.c_str());
    writer.writeFrames(r.left.data(), r.right.data(), kLongFileFrames - 44100);
    writer.finishWriting();
    return name;
  }();
  return path;
}

namespace {

// ---- Loading -------------------------------------------------------------

// What the sampler's load does: open, walk the chunks, read every frame.
void BM_WavLoad(benchmark::State& state) {
  LongRecording& r = longRecording();
  if (!r.ok) {
    state.SkipWithError("the 180-second file was not written, or the SSE2 conversions differ from the plain ones");
    return;
  }
  std::vector<float> left(kLongFileFrames, 1.0f), right(kLongFileFrames, 1.0f);
  for (auto _ : state) {
    WavFile file;
    if (file.openForReading(r.path.c_str()) != WavOk) {
      state.SkipWithError("the file did not open");
      return;
    }
    const int frames = file.readFrames(left.data(), right.data(), kLongFileFrames);
    if (frames != kLongFileFrames) {
      state.SkipWithError("the file read short");
      return;
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  fileFigure(state, kDataBytes);
}
BENCHMARK(BM_WavLoad)->Unit(benchmark::kMillisecond);

// The floor: read the samples in cache-sized chunks, de-interleave each;
// argument 1 converts in SSE2, 0 with a plain loop.
void BM_PlainChunkedReadConvert(benchmark::State& state) {
  LongRecording& r = longRecording();
  if (!r.ok) {
    state.SkipWithError("the 180-second file was not written, or the SSE2 conversions differ from the plain ones");
    return;
  }
  const Convert convert = converter(state.range(0));
  std::vector<float> left(kLongFileFrames, 1.0f), right(kLongFileFrames, 1.0f);
  std::vector<int16_t> chunk(2 * static_cast<size_t>(kChunkFrames));
  for (auto _ : state) {
    FileHandle file = openAtSamples(r.path);
    if (file == kInvalidFileHandle) {
      state.SkipWithError("cannot open the file");
      return;
    }
    int32_t done = 0;
    while (done < kLongFileFrames) {
      const int32_t want = std::min(kChunkFrames, kLongFileFrames - done);
      uint32_t got = 0;
      if (!fileRead(file, chunk.data(), static_cast<uint32_t>(want) * 4, got) || got == 0) break;
      const int32_t frames = static_cast<int32_t>(got / 4);
      convert(chunk.data(), left.data() + done, right.data() + done, frames);
      done += frames;
    }
    fileClose(file);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  fileFigure(state, kDataBytes);
}
BENCHMARK(BM_PlainChunkedReadConvert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One read of everything into a buffer that stays allocated, then one pass.
void BM_PlainWholeReadConvert(benchmark::State& state) {
  LongRecording& r = longRecording();
  if (!r.ok) {
    state.SkipWithError("the 180-second file was not written, or the SSE2 conversions differ from the plain ones");
    return;
  }
  const Convert convert = converter(state.range(0));
  std::vector<float> left(kLongFileFrames, 1.0f), right(kLongFileFrames, 1.0f);
  std::vector<int16_t> all(2 * static_cast<size_t>(kLongFileFrames), 1);
  for (auto _ : state) {
    uint32_t got = 0;
    if (!readAllSamples(state, r.path, all.data(), got)) return;
    convert(all.data(), left.data(), right.data(), static_cast<int32_t>(got / 4));
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  fileFigure(state, kDataBytes);
}
BENCHMARK(BM_PlainWholeReadConvert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same with the buffer allocated for each load (new[], as a reader
// object does) and freed after it: the page faults of memory that the heap
// gives back to the system, or does not, on top of the read.
void BM_PlainWholeReadFreshBuffer(benchmark::State& state) {
  LongRecording& r = longRecording();
  if (!r.ok) {
    state.SkipWithError("the 180-second file was not written, or the SSE2 conversions differ from the plain ones");
    return;
  }
  std::vector<float> left(kLongFileFrames, 1.0f), right(kLongFileFrames, 1.0f);
  for (auto _ : state) {
    std::unique_ptr<int16_t[]> all(new int16_t[2 * static_cast<size_t>(kLongFileFrames) + 1]);
    uint32_t got = 0;
    if (!readAllSamples(state, r.path, all.get(), got)) return;
    pcmToFloatsSse2(all.get(), left.data(), right.data(), static_cast<int32_t>(got / 4));
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  fileFigure(state, kDataBytes);
}
BENCHMARK(BM_PlainWholeReadFreshBuffer)->Unit(benchmark::kMillisecond);

// libsndfile's fastest way to two float arrays: 16-bit reads in chunks plus
// one conversion of each chunk.
void BM_SndfileReadShort(benchmark::State& state) {
  LongRecording& r = longRecording();
  if (!r.ok) {
    state.SkipWithError("the 180-second file was not written, or the SSE2 conversions differ from the plain ones");
    return;
  }
  std::vector<float> left(kLongFileFrames, 1.0f), right(kLongFileFrames, 1.0f);
  std::vector<int16_t> chunk(2 * static_cast<size_t>(kChunkFrames));
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* file = sf_open(r.path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.channels != 2) {
      state.SkipWithError("libsndfile cannot open the file");
      return;
    }
    int32_t done = 0;
    while (done < kLongFileFrames) {
      const sf_count_t got = sf_readf_short(file, chunk.data(), std::min(kChunkFrames, kLongFileFrames - done));
      if (got <= 0) break;
      pcmToFloatsScalar(chunk.data(), left.data() + done, right.data() + done, static_cast<int32_t>(got));
      done += static_cast<int32_t>(got);
    }
    sf_close(file);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  fileFigure(state, kDataBytes);
}
BENCHMARK(BM_SndfileReadShort)->Unit(benchmark::kMillisecond);

// libsndfile's raw read of the sample bytes in chunks, each converted by
// the SSE2 pass (argument 1) or the plain loop (0): its fastest read with
// WavFile's own conversion.
void BM_SndfileReadRaw(benchmark::State& state) {
  LongRecording& r = longRecording();
  if (!r.ok) {
    state.SkipWithError("the 180-second file was not written, or the SSE2 conversions differ from the plain ones");
    return;
  }
  const Convert convert = converter(state.range(0));
  std::vector<float> left(kLongFileFrames, 1.0f), right(kLongFileFrames, 1.0f);
  std::vector<int16_t> chunk(2 * static_cast<size_t>(kChunkFrames));
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* file = sf_open(r.path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.channels != 2) {
      state.SkipWithError("libsndfile cannot open the file");
      return;
    }
    int32_t done = 0;
    while (done < kLongFileFrames) {
      const sf_count_t want = std::min(kChunkFrames, kLongFileFrames - done);
      const sf_count_t got = sf_read_raw(file, chunk.data(), want * 4);
      if (got <= 0) break;
      convert(chunk.data(), left.data() + done, right.data() + done, static_cast<int32_t>(got / 4));
      done += static_cast<int32_t>(got / 4);
    }
    sf_close(file);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  fileFigure(state, kDataBytes);
}
BENCHMARK(BM_SndfileReadRaw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// libsndfile converting to floats itself, then de-interleaved.
void BM_SndfileReadFloat(benchmark::State& state) {
  LongRecording& r = longRecording();
  if (!r.ok) {
    state.SkipWithError("the 180-second file was not written, or the SSE2 conversions differ from the plain ones");
    return;
  }
  std::vector<float> left(kLongFileFrames, 1.0f), right(kLongFileFrames, 1.0f);
  std::vector<float> chunk(2 * static_cast<size_t>(kChunkFrames));
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* file = sf_open(r.path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.channels != 2) {
      state.SkipWithError("libsndfile cannot open the file");
      return;
    }
    int32_t done = 0;
    while (done < kLongFileFrames) {
      const sf_count_t got = sf_readf_float(file, chunk.data(), std::min(kChunkFrames, kLongFileFrames - done));
      if (got <= 0) break;
      for (sf_count_t k = 0; k < got; ++k) {
        left[static_cast<size_t>(done + k)] = chunk[static_cast<size_t>(2 * k)];
        right[static_cast<size_t>(done + k)] = chunk[static_cast<size_t>(2 * k + 1)];
      }
      done += static_cast<int32_t>(got);
    }
    sf_close(file);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  fileFigure(state, kDataBytes);
}
BENCHMARK(BM_SndfileReadFloat)->Unit(benchmark::kMillisecond);

// ---- Saving --------------------------------------------------------------

// What the sampler's save thread does: one writer, all frames, the sizes.
void BM_WavSave(benchmark::State& state) {
  LongRecording& r = longRecording();
  if (!r.ok) {
    state.SkipWithError("the 180-second file was not written, or the SSE2 conversions differ from the plain ones");
    return;
  }
  const std::string path = scratchFolder() + "/saved.wav";
  for (auto _ : state) {
    WavFile writer(44100, path.c_str());
    writer.setStartFrame(1000);
    writer.setLoopStartFrame(44100);
    writer.setLoopEndFrame(kLongFileFrames - 1);
    writer.setLoopType(0);
    const int frames = writer.writeFrames(r.left.data(), r.right.data(), kLongFileFrames);
    if (frames != kLongFileFrames || !writer.finishWriting()) {
      state.SkipWithError("the save failed");
      return;
    }
  }
  fileFigure(state, kDataBytes);
}
BENCHMARK(BM_WavSave)->Unit(benchmark::kMillisecond);

// The header of a file WavFile wrote, taken as plain bytes.
std::vector<unsigned char> headerBytes(const std::string& path) {
  std::vector<unsigned char> header(kWavHeaderBytes, 0);
  FileHandle file = fileOpenForReading(path.c_str());
  if (file != kInvalidFileHandle) {
    uint32_t got = 0;
    fileRead(file, header.data(), kWavHeaderBytes, got);
    fileClose(file);
  }
  return header;
}

// The header, then the long recording converted `bufferFrames` at a time
// through `values` and written piece by piece; false when a write failed.
bool writeConverted(FileHandle file, const std::vector<unsigned char>& header, const LongRecording& r,
                    ConvertBack convert, std::vector<int16_t>& values, int32_t bufferFrames) {
  uint32_t put = 0;
  bool ok = fileWrite(file, header.data(), kWavHeaderBytes, put);
  for (int32_t done = 0; ok && done < kLongFileFrames; done += bufferFrames) {
    const int32_t frames = std::min(bufferFrames, kLongFileFrames - done);
    convert(r.left.data() + done, r.right.data() + done, values.data(), frames);
    ok = fileWrite(file, values.data(), static_cast<uint32_t>(frames) * 4, put);
  }
  return ok;
}

// The floor: clamp, round and interleave into a buffer, then the header and
// the samples in one write each. Arguments: 1 converts in SSE2, 0 with a
// plain loop; then 0 converts everything into a buffer that stays
// allocated and writes it at once, 1 converts and writes 64 KiB chunks.
void BM_PlainClampRoundWrite(benchmark::State& state) {
  LongRecording& r = longRecording();
  if (!r.ok) {
    state.SkipWithError("the 180-second file was not written, or the SSE2 conversions differ from the plain ones");
    return;
  }
  const ConvertBack convert = converterBack(state.range(0));
  const bool chunked = state.range(1) != 0;
  const std::string path = scratchFolder() + "/plain.wav";
  const int32_t bufferFrames = chunked ? kChunkFrames : kLongFileFrames;
  std::vector<int16_t> values(2 * static_cast<size_t>(bufferFrames), 1);
  const std::vector<unsigned char> header = headerBytes(r.path);
  for (auto _ : state) {
    FileHandle file = fileCreateForWriting(path.c_str());
    if (file == kInvalidFileHandle) {
      state.SkipWithError("cannot create the file");
      return;
    }
    bool ok = writeConverted(file, header, r, convert, values, bufferFrames);
    ok = fileClose(file) && ok;
    if (!ok) {
      state.SkipWithError("the write failed");
      return;
    }
  }
  fileFigure(state, kDataBytes);
}
BENCHMARK(BM_PlainClampRoundWrite)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// The same SSE2 floor as a save must write: into a new file beside the
// target, flushed to the disk and moved into the target's place once it is
// whole (so that neither a failed save nor a power cut leaves a partial or
// empty file where the old one was). Argument 1 writes in 64 KiB chunks, 0
// at once from a buffer that stays allocated.
void BM_ReplacingClampRoundWrite(benchmark::State& state) {
  LongRecording& r = longRecording();
  if (!r.ok) {
    state.SkipWithError("the 180-second file was not written, or the SSE2 conversions differ from the plain ones");
    return;
  }
  const ConvertBack convert = converterBack(1);
  const bool chunked = state.range(0) != 0;
  const std::string path = scratchFolder() + "/replaced.wav";
  const int32_t bufferFrames = chunked ? kChunkFrames : kLongFileFrames;
  std::vector<int16_t> values(2 * static_cast<size_t>(bufferFrames), 1);
  const std::vector<unsigned char> header = headerBytes(r.path);
  char temporary[WavFile::kWritingNameCapacity];
  for (auto _ : state) {
    FileHandle file = fileCreateBeside(path.c_str(), temporary, sizeof temporary);
    if (file == kInvalidFileHandle) {
      state.SkipWithError("cannot create the file");
      return;
    }
    bool ok = writeConverted(file, header, r, convert, values, bufferFrames);
    ok = ok && fileFlush(file);
    ok = fileClose(file) && ok;
    ok = ok && fileReplace(temporary, path.c_str());
    if (!ok) {
      state.SkipWithError("the write failed");
      return;
    }
  }
  fileFigure(state, kDataBytes);
}
BENCHMARK(BM_ReplacingClampRoundWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// libsndfile writing 16-bit PCM from interleaved float chunks.
void BM_SndfileWrite(benchmark::State& state) {
  LongRecording& r = longRecording();
  if (!r.ok) {
    state.SkipWithError("the 180-second file was not written, or the SSE2 conversions differ from the plain ones");
    return;
  }
  const std::string path = scratchFolder() + "/sndfile.wav";
  std::vector<float> chunk(2 * static_cast<size_t>(kChunkFrames));
  for (auto _ : state) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
      state.SkipWithError("libsndfile cannot create the file");
      return;
    }
    for (int32_t done = 0; done < kLongFileFrames; done += kChunkFrames) {
      const int32_t frames = std::min(kChunkFrames, kLongFileFrames - done);
      for (int32_t k = 0; k < frames; ++k) {
        chunk[2 * static_cast<size_t>(k)] = r.left[static_cast<size_t>(done + k)];
        chunk[2 * static_cast<size_t>(k) + 1] = r.right[static_cast<size_t>(done + k)];
      }
      sf_writef_float(file, chunk.data(), frames);
    }
    sf_close(file);
  }
  fileFigure(state, kDataBytes);
}
BENCHMARK(BM_SndfileWrite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
