// The sampler's per-frame engine through the process entry, one voice, and
// the ideal kernel and bare copy it is compared with. Every figure runs at
// the three block sizes a host uses.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "BenchSupport.h"
#include "ReferenceKernels.h"

namespace bench {
namespace {

// Pitch/Speed of the steady figures: 5.2 V, a rate of about 1.15, so the
// playhead sits between frames and every read interpolates.
constexpr float kSteadyPitch = 0.52f;

void blockSizes(benchmark::internal::Benchmark* b) { b->Arg(64)->Arg(256)->Arg(1024); }

void countFrames(benchmark::State& state, int64_t framesPerIteration) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * framesPerIteration);
  state.counters["frames_per_block"] = static_cast<double>(framesPerIteration);
}

// ---- References --------------------------------------------------------

void BM_IdealKernel(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  std::vector<float> left(kRecordingFrames + 16), right(kRecordingFrames + 16);
  for (int32_t done = 0; done < kRecordingFrames; done += block) {
    fillSignal(left.data() + done, right.data() + done, std::min(block, kRecordingFrames - done),
               static_cast<uint32_t>(done));
  }
  std::vector<float> outLeft(static_cast<size_t>(block)), outRight(static_cast<size_t>(block));
  IdealVoice voice;
  voice.left = left.data();
  voice.right = right.data();
  voice.rate = static_cast<float>(std::exp2(10.0 * kSteadyPitch - 5.0));
  voice.loopPoint = 0.0;
  voice.endPoint = kRecordingFrames - 1;
  for (auto _ : state) {
    idealKernel(voice, outLeft.data(), outRight.data(), block);
    benchmark::DoNotOptimize(outLeft.data());
    benchmark::ClobberMemory();
  }
  countFrames(state, block);
}
BENCHMARK(BM_IdealKernel)->Apply(blockSizes);

void BM_BareCopy(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  std::vector<float> left(kRecordingFrames + 16), right(kRecordingFrames + 16);
  std::vector<float> inLeft(static_cast<size_t>(block)), inRight(static_cast<size_t>(block));
  fillSignal(inLeft.data(), inRight.data(), block, 0);
  int32_t writeIndex = 0;
  for (auto _ : state) {
    bareCopy(inLeft.data(), inRight.data(), left.data(), right.data(), writeIndex, block);
    writeIndex += block;
    if (writeIndex + block > kRecordingFrames) writeIndex = 0;
    benchmark::ClobberMemory();
  }
  countFrames(state, block);
}
BENCHMARK(BM_BareCopy)->Apply(blockSizes);

void BM_TakeFloor(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  std::vector<float> left(kRecordingFrames + 16), right(kRecordingFrames + 16);
  std::vector<float> inLeft(static_cast<size_t>(block)), inRight(static_cast<size_t>(block));
  std::vector<float> record(static_cast<size_t>(block), 1.0f);
  std::vector<std::vector<float>> pins(5, std::vector<float>(static_cast<size_t>(block)));
  float* const outputs[5] = {pins[0].data(), pins[1].data(), pins[2].data(), pins[3].data(), pins[4].data()};
  fillSignal(inLeft.data(), inRight.data(), block, 0);
  int32_t writeIndex = 0;
  for (auto _ : state) {
    takeFloor(inLeft.data(), inRight.data(), record.data(), left.data(), right.data(), writeIndex, outputs, block);
    writeIndex += block;
    if (writeIndex + block > kRecordingFrames) writeIndex = 0;
    benchmark::ClobberMemory();
  }
  countFrames(state, block);
}
BENCHMARK(BM_TakeFloor)->Apply(blockSizes);

void BM_FloatControlSwitch(benchmark::State& state) {
  for (auto _ : state) floatControlSwitch();
}
BENCHMARK(BM_FloatControlSwitch);

// ---- The engine ----------------------------------------------------------

// Loop On over the whole recording, constant pitch, no crossfade: every
// block is steady.
void BM_SteadyBlock(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  SamplerRig rig(1, block);
  if (rig.ok()) rig.recordFullTake();
  if (!rig.ok() || !rig.startPlaying({kSteadyPitch})) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  for (auto _ : state) {
    rig.processDirect(0);
    benchmark::ClobberMemory();
  }
  countFrames(state, block);
}
BENCHMARK(BM_SteadyBlock)->Apply(blockSizes);

// Pitch/Speed differs in every frame (a slow vibrato), so every block takes
// the full loop and every frame recomputes the rate.
void BM_PitchChangingBlock(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  SamplerRig rig(1, block);
  if (rig.ok()) rig.recordFullTake();
  if (!rig.ok() || !rig.startPlaying({kSteadyPitch})) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  float* pitch = rig.pinBuffer(0, pin::Pitch);
  for (int32_t i = 0; i < block; ++i) {
    pitch[i] = kSteadyPitch + 0.02f * static_cast<float>(std::sin(2 * M_PI * (i + 0.5) / block));
  }
  for (auto _ : state) {
    rig.processDirect(0);
    benchmark::ClobberMemory();
  }
  countFrames(state, block);
}
BENCHMARK(BM_PitchChangingBlock)->Apply(blockSizes);

// The owner in a running Replace take with AutoRec Off. When the room is
// full the take ends; a new one starts, off the clock.
void BM_ReplaceTake(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  SamplerRig rig(1, block);
  if (!rig.ok()) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  auto& host = rig.host();
  rig.queueList(0, pin::AutoRec, 0);
  rig.queueList(0, pin::RecMode, 0);
  host.process(block);
  fillSignal(rig.pinBuffer(0, pin::LeftIn), rig.pinBuffer(0, pin::RightIn), block, 0);
  host.fillPin(0, pin::Record, 1.0f);
  host.process(block);  // the first frame of the take, not a running one

  const int32_t blocksPerTake = kRecordingFrames / block - 2;
  int32_t left = blocksPerTake;
  for (auto _ : state) {
    rig.processDirect(0);
    benchmark::ClobberMemory();
    if (--left == 0) {
      state.PauseTiming();
      host.fillPin(0, pin::Record, 0.0f);
      host.process(block);
      host.fillPin(0, pin::Record, 1.0f);
      host.process(block);
      left = blocksPerTake;
      state.ResumeTiming();
    }
  }
  countFrames(state, block);
}
BENCHMARK(BM_ReplaceTake)->Apply(blockSizes);

// An owner that went to sleep: Gate and Record at 0, a recording in the
// buffer. The figure is per block, against BM_SteadyBlock of the same size.
void BM_OwnerAsleep(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  SamplerRig rig(1, block);
  if (rig.ok()) rig.recordFullTake();
  if (!rig.ok() || !rig.startPlaying({kSteadyPitch})) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  // No release: the owner goes idle as the gate falls, and sleeps one block
  // size of idle frames later.
  rig.host().queueFloat(0, pin::ReleaseMs, 0.0f, rig.host().clock(0));
  rig.stopAll(4);
  // Asleep, the owner writes no output: a marker left in one stays.
  float* out = rig.pinBuffer(0, pin::LeftOut);
  out[0] = 12345.0f;
  rig.processDirect(0);
  if (out[0] != 12345.0f) {
    state.SkipWithError("the owner did not go to sleep");
    return;
  }
  for (auto _ : state) {
    rig.processDirect(0);
    benchmark::ClobberMemory();
  }
  countFrames(state, block);
}
BENCHMARK(BM_OwnerAsleep)->Apply(blockSizes);

}  // namespace
}  // namespace bench
