// Reload end to end: from the Reload pin switching on to the owner playing
// the new recording, with the reload thread reading a 180-second file into
// buffers it has to touch for the first time. And the cost of that first
// touch on its own, to tell how much of the reload is page faults.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "BenchSupport.h"
#include "WavFixture.h"

namespace bench {
namespace {

int64_t minorFaultsOfProcess() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<int64_t>(usage.ru_minflt);
}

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

void pointAt(const std::string& link, const std::string& file) {
  std::error_code ignored;
  std::filesystem::remove(link, ignored);
  std::filesystem::create_hard_link(file, link);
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
  pointAt(sample, *files[1]);
  host.queueText(0, pin::FileName, sample, host.clock(0));
  host.process(kBlock);
  host.fillPin(0, pin::Gate, 1.0f);
  if (!playUntilLength(rig, lengths[1], 2.0)) {
    state.SkipWithError("the sampler did not load the file by name");
    return;
  }

  int32_t next = 0;
  int64_t faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pointAt(sample, *files[next]);
    const int64_t faultsBefore = minorFaultsOfProcess();
    state.ResumeTiming();

    host.queueList(0, pin::Reload, 1, host.clock(0));
    host.process(kBlock);
    const bool landed = playUntilLength(rig, lengths[next], 10.0);

    state.PauseTiming();
    faults += minorFaultsOfProcess() - faultsBefore;
    host.queueList(0, pin::Reload, 0, host.clock(0));
    host.process(kBlock);
    next ^= 1;
    state.ResumeTiming();
    if (!landed) {
      state.SkipWithError("the reload did not land within 10 s");
      return;
    }
  }
  state.counters["faults_per_reload"] =
      static_cast<double>(faults) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLongFileFrames * 4);
}
BENCHMARK(BM_ReloadEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fresh zeroed buffers for 180 seconds, as a reload makes them, each page
// written once: what the first touch alone costs.
void BM_FirstTouchOfFreshBuffers(benchmark::State& state) {
  const size_t floats = static_cast<size_t>(kLongFileFrames) + 16;
  const long page = sysconf(_SC_PAGESIZE);
  const size_t step = static_cast<size_t>(page) / sizeof(float);
  int64_t faults = 0;
  for (auto _ : state) {
    const int64_t before = minorFaultsOfThisThread();
    float* left = static_cast<float*>(std::calloc(floats, sizeof(float)));
    float* right = static_cast<float*>(std::calloc(floats, sizeof(float)));
    if (left == nullptr || right == nullptr) {
      state.SkipWithError("out of memory");
      return;
    }
    for (size_t i = 0; i < floats; i += step) {
      left[i] = 1.0f;
      right[i] = 1.0f;
    }
    benchmark::DoNotOptimize(left);
    benchmark::DoNotOptimize(right);
    faults += minorFaultsOfThisThread() - before;
    state.PauseTiming();
    std::free(left);
    std::free(right);
    state.ResumeTiming();
  }
  const double perIteration = static_cast<double>(faults) / static_cast<double>(state.iterations());
  state.counters["faults"] = perIteration;
  state.counters["time_per_fault"] = benchmark::Counter(
      perIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FirstTouchOfFreshBuffers)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
