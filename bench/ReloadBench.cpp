// Reload end to end: from the Reload pin switching on to the owner playing
// the new recording, with the reload thread reading a 180-second file into
// fresh buffers. And, for comparison, what touching that much fresh memory
// costs on its own: pages straight from the system, so every page is new.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "BenchSupport.h"
#include "WavFixture.h"

namespace bench {
namespace {

// The owner shows the length it plays on "# Samples (1000s)".
bool showsLength(SamplerRig& rig, int32_t frames) {
  // Within a part in a million: the sampler rounds it one way or the other
  // (toward zero inside its frame loops), lengths a second apart differ by
  // much more.
  const double shown = rig.pinBuffer(0, pin::SamplesOut)[rig.blockSize() - 1];
  const double expected = frames * 0.0001;
  return std::fabs(shown - expected) <= expected * 1e-6;
}

// Blocks until the owner shows `frames`, or false after `seconds`.
bool playUntilLength(SamplerRig& rig, int32_t frames, double seconds) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!showsLength(rig, frames)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    rig.host().process(rig.blockSize());
  }
  return true;
}

// The bytes of a file, read once.
const std::vector<char>& bytesOf(const std::string& file) {
  static std::map<std::string, std::vector<char>> cache;
  auto found = cache.find(file);
  if (found == cache.end()) {
    std::ifstream in(file, std::ios::binary);
    found = cache.emplace(file, std::vector<char>(std::istreambuf_iterator<char>(in), {})).first;
  }
  return found->second;
}

// Gives `sample` the contents of `file`, in place: the sampler keeps the
// loaded file open, and on Windows an open file cannot be removed or
// replaced, only written (as any editor saving it would).
bool pointAt(const std::string& sample, const std::string& file) {
  const std::vector<char>& bytes = bytesOf(file);
  std::FILE* out = std::fopen(sample.c_str(), "r+b");
  if (out == nullptr) out = std::fopen(sample.c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fflush(out) == 0;
#ifdef _WIN32
  ok = ok && _chsize_s(_fileno(out), static_cast<long long>(bytes.size())) == 0;
#else
  ok = ok && ftruncate(fileno(out), static_cast<off_t>(bytes.size())) == 0;
#endif
  return std::fclose(out) == 0 && ok;
}

void BM_ReloadEndToEnd(benchmark::State& state) {
  LongRecording& recording = longRecording();
  const std::string& shorter = shorterLongFile();
  const std::string sample = scratchFolder() + "/reloaded.wav";
  constexpr int32_t kBlock = 256;
  const int32_t lengths[2] = {kLongFileFrames, kLongFileFrames - 44100};
  const std::string* files[2] = {&recording.path, &shorter};

  SamplerRig rig(1, kBlock);
  if (!rig.ok() || !recording.ok) {
    state.SkipWithError(rig.ok() ? "the 180-second file was not written" : rig.error().c_str());
    return;
  }
  auto& host = rig.host();
  // Room for 180 seconds, the file loaded once by name, the voice playing.
  host.queueFloat(0, pin::MaxSampleMs, 180000.0f, host.clock(0));
  host.process(kBlock);
  if (!pointAt(sample, *files[1])) {
    state.SkipWithError("cannot write the sample file");
    return;
  }
  host.queueText(0, pin::FileName, sample, host.clock(0));
  host.process(kBlock);
  host.fillPin(0, pin::Gate, 1.0f);
  if (!playUntilLength(rig, lengths[1], 2.0)) {
    state.SkipWithError("the sampler did not load the file by name");
    return;
  }

  int32_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool written = pointAt(sample, *files[next]);
    state.ResumeTiming();
    if (!written) {
      state.SkipWithError("cannot write the sample file");
      return;
    }

    host.queueList(0, pin::Reload, 1, host.clock(0));
    host.process(kBlock);
    const bool landed = playUntilLength(rig, lengths[next], 10.0);

    state.PauseTiming();
    host.queueList(0, pin::Reload, 0, host.clock(0));
    host.process(kBlock);
    next ^= 1;
    state.ResumeTiming();
    if (!landed) {
      state.SkipWithError("the reload did not land within 10 s");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLongFileFrames * 4);
}
BENCHMARK(BM_ReloadEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two recording buffers of 180 seconds that a reload fills, as pages
// fresh from the system (never touched before, whatever the heap keeps),
// each page written once: what the first touch alone costs.
void BM_FirstTouchOfFreshBuffers(benchmark::State& state) {
  const size_t bytes = (static_cast<size_t>(kLongFileFrames) + 16) * sizeof(float);
  constexpr size_t kPage = 4096;
  int64_t faults = 0;
  bool counted = true;
  for (auto _ : state) {
    const int64_t before = minorFaultsOfProcess();
    auto* left = static_cast<unsigned char*>(freshPages(bytes));
    auto* right = static_cast<unsigned char*>(freshPages(bytes));
    if (left == nullptr || right == nullptr) {
      state.SkipWithError("out of memory");
      return;
    }
    for (size_t i = 0; i < bytes; i += kPage) {
      left[i] = 1;
      right[i] = 1;
    }
    benchmark::DoNotOptimize(left);
    benchmark::DoNotOptimize(right);
    const int64_t after = minorFaultsOfProcess();
    counted = counted && before >= 0;
    faults += after - before;
    state.PauseTiming();
    releasePages(left, bytes);
    releasePages(right, bytes);
    state.ResumeTiming();
  }
  if (counted) state.counters["faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
  state.counters["pages"] = 2.0 * static_cast<double>((bytes + kPage - 1) / kPage);
}
BENCHMARK(BM_FirstTouchOfFreshBuffers)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
