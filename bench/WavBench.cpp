// Loading and saving a 180-second stereo recording with WavFile, against the
// floors: a plain read plus one int16-to-float de-interleaving pass, and a
// plain clamp, round and write; and libsndfile doing the same jobs.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "BenchSupport.h"
#include "WavFixture.h"
#include "files/WavFile.h"

namespace bench {

namespace {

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
         writer.finishWriting();
  return r;
}

// Every figure converts exactly like WavFile: v / 32768.
constexpr float kFromPcm = 1.0f / 32768.0f;

void deinterleave(const int16_t* values, float* left, float* right, int32_t frames) {
  for (int32_t k = 0; k < frames; ++k) {
    left[k] = values[2 * k] * kFromPcm;
    right[k] = values[2 * k + 1] * kFromPcm;
  }
}

// 1.0 as 32767, nearest with ties to even (the conversion under the
// default rounding), saturated.
inline int16_t toPcm(float value) {
  float scaled = value * 32767.0f;
  scaled = scaled > 32767.0f ? 32767.0f : (scaled < -32768.0f ? -32768.0f : scaled);
  return static_cast<int16_t>(_mm_cvtss_si32(_mm_set_ss(scaled)));
}

void fileFigure(benchmark::State& state, int64_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

constexpr int64_t kDataBytes = static_cast<int64_t>(kLongFileFrames) * 4;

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
    state.SkipWithError("the 180-second file was not written");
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

// The floor: read the samples in cache-sized chunks, de-interleave each.
void BM_PlainChunkedReadConvert(benchmark::State& state) {
  LongRecording& r = longRecording();
  std::vector<float> left(kLongFileFrames, 1.0f), right(kLongFileFrames, 1.0f);
  std::vector<int16_t> chunk(2 * static_cast<size_t>(kChunkFrames));
  for (auto _ : state) {
    const int fd = ::open(r.path.c_str(), O_RDONLY);
    if (fd < 0 || ::lseek(fd, kWavHeaderBytes, SEEK_SET) != kWavHeaderBytes) {
      state.SkipWithError("cannot open the file");
      return;
    }
    int32_t done = 0;
    while (done < kLongFileFrames) {
      const int32_t want = std::min(kChunkFrames, kLongFileFrames - done);
      const ssize_t got = ::read(fd, chunk.data(), static_cast<size_t>(want) * 4);
      if (got <= 0) break;
      const int32_t frames = static_cast<int32_t>(got / 4);
      deinterleave(chunk.data(), left.data() + done, right.data() + done, frames);
      done += frames;
    }
    ::close(fd);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  fileFigure(state, kDataBytes);
}
BENCHMARK(BM_PlainChunkedReadConvert)->Unit(benchmark::kMillisecond);

// For comparison: one read of everything into a buffer that stays allocated,
// then one pass.
void BM_PlainWholeReadConvert(benchmark::State& state) {
  LongRecording& r = longRecording();
  std::vector<float> left(kLongFileFrames, 1.0f), right(kLongFileFrames, 1.0f);
  std::vector<int16_t> all(2 * static_cast<size_t>(kLongFileFrames), 1);
  for (auto _ : state) {
    const int fd = ::open(r.path.c_str(), O_RDONLY);
    if (fd < 0 || ::lseek(fd, kWavHeaderBytes, SEEK_SET) != kWavHeaderBytes) {
      state.SkipWithError("cannot open the file");
      return;
    }
    const ssize_t got = ::read(fd, all.data(), static_cast<size_t>(kDataBytes));
    ::close(fd);
    deinterleave(all.data(), left.data(), right.data(), static_cast<int32_t>(got / 4));
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  fileFigure(state, kDataBytes);
}
BENCHMARK(BM_PlainWholeReadConvert)->Unit(benchmark::kMillisecond);

// libsndfile's fastest way to two float arrays: 16-bit reads in chunks plus
// one conversion of each chunk.
void BM_SndfileReadShort(benchmark::State& state) {
  LongRecording& r = longRecording();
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
      deinterleave(chunk.data(), left.data() + done, right.data() + done, static_cast<int32_t>(got));
      done += static_cast<int32_t>(got);
    }
    sf_close(file);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  fileFigure(state, kDataBytes);
}
BENCHMARK(BM_SndfileReadShort)->Unit(benchmark::kMillisecond);

// libsndfile converting to floats itself, then de-interleaved.
void BM_SndfileReadFloat(benchmark::State& state) {
  LongRecording& r = longRecording();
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

// The floor: clamp, round and interleave into a buffer that stays
// allocated, then the header and the samples in one write each.
void BM_PlainClampRoundWrite(benchmark::State& state) {
  LongRecording& r = longRecording();
  const std::string path = scratchFolder() + "/plain.wav";
  std::vector<int16_t> all(2 * static_cast<size_t>(kLongFileFrames), 1);
  unsigned char header[kWavHeaderBytes] = {};
  {
    // The header of a file WavFile wrote, taken as plain bytes.
    const int fd = ::open(r.path.c_str(), O_RDONLY);
    if (fd >= 0) {
      if (::read(fd, header, sizeof header) != static_cast<ssize_t>(sizeof header)) header[0] = 0;
      ::close(fd);
    }
  }
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      state.SkipWithError("cannot create the file");
      return;
    }
    for (int32_t k = 0; k < kLongFileFrames; ++k) {
      all[2 * static_cast<size_t>(k)] = toPcm(r.left[static_cast<size_t>(k)]);
      all[2 * static_cast<size_t>(k) + 1] = toPcm(r.right[static_cast<size_t>(k)]);
    }
    const bool ok = ::write(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header) &&
                    ::write(fd, all.data(), static_cast<size_t>(kDataBytes)) == kDataBytes;
    ::close(fd);
    if (!ok) {
      state.SkipWithError("the write failed");
      return;
    }
  }
  fileFigure(state, kDataBytes);
}
BENCHMARK(BM_PlainClampRoundWrite)->Unit(benchmark::kMillisecond);

// libsndfile writing 16-bit PCM from interleaved float chunks.
void BM_SndfileWrite(benchmark::State& state) {
  LongRecording& r = longRecording();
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
