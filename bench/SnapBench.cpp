// Snapping the play region onto rising zero crossings where the nearest one
// is far away: restarts on a 180-second take whose only rising crossing is
// at frame 100, and a Loop Point that moves in every frame with Find Zero X
// On over a take of pure DC. Each against the same voices' blocks without the
// snaps.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace bench {
namespace {

constexpr int32_t kBlock = 256;
constexpr int32_t kFindZeroX = 11;  // pin
constexpr float kPitch = 0.52f;

// Owner: a Replace take of `frames` frames (the whole room that "Max Sample
// ms" gives) of `value(frame)` on both channels, then Record back to 0.
void recordTake(SamplerRig& rig, float maxSampleMs, int32_t frames, float (*value)(int32_t)) {
  auto& host = rig.host();
  host.queueFloat(0, pin::MaxSampleMs, maxSampleMs, host.clock(0));
  rig.queueList(tamsorel::Se1Host::kAllVoices, pin::AutoRec, 0);
  rig.queueList(tamsorel::Se1Host::kAllVoices, pin::RecMode, 0);
  host.fillPin(tamsorel::Se1Host::kAllVoices, pin::Gate, 0.0f);
  host.process(kBlock);
  float* left = rig.pinBuffer(0, pin::LeftIn);
  float* right = rig.pinBuffer(0, pin::RightIn);
  float* record = rig.pinBuffer(0, pin::Record);
  for (int32_t done = 0; done <= frames; done += kBlock) {
    for (int32_t i = 0; i < kBlock; ++i) {
      left[i] = right[i] = value(done + i);
      record[i] = done + i < frames ? 1.0f : 0.0f;
    }
    host.process(kBlock);
  }
  host.fillPin(0, pin::Record, 0.0f);
  host.fillPin(0, pin::LeftIn, 0.0f);
  host.fillPin(0, pin::RightIn, 0.0f);
  host.process(kBlock);
}

float risesOnceAt100(int32_t frame) { return frame < 100 ? -0.5f : 0.5f; }
float pureDc(int32_t) { return 0.5f; }

// Every voice plays with Loop Off over the whole take, Gate up.
void startPlaying(SamplerRig& rig) {
  using tamsorel::Se1Host;
  auto& host = rig.host();
  rig.queueList(Se1Host::kAllVoices, pin::Loop, 0);
  host.fillPin(Se1Host::kAllVoices, pin::StartPoint, 0.0f);
  host.fillPin(Se1Host::kAllVoices, pin::LoopPoint, 0.0f);
  host.fillPin(Se1Host::kAllVoices, pin::EndPoint, 1.0f);
  host.fillPin(Se1Host::kAllVoices, pin::Crossfade, 0.0f);
  host.fillPin(Se1Host::kAllVoices, pin::Pitch, kPitch);
  host.fillPin(Se1Host::kAllVoices, pin::Gate, 1.0f);
  for (int32_t b = 0; b < 4; ++b) host.process(kBlock);
}

// The timed loop of `block()`: the host library keeps every status report,
// and a restart sends some, so the log is cleared every 4096 blocks, off the
// clock.
template <class Block>
void runClearingLog(benchmark::State& state, SamplerRig& rig, Block block) {
  runBreakingEvery(state, 4096, block, [&rig] {
    rig.host().clearLog();
    return true;
  });
}

// A block of every voice, in two calls as a host splits it at a Gate event:
// the first frame with Gate at 0, the rest with Gate up again, so that every
// voice restarts in its second frame (`restart`), or Gate up throughout.
void splitBlocks(benchmark::State& state, bool restart) {
  const int32_t voices = static_cast<int32_t>(state.range(0));
  SamplerRig rig(voices, kBlock);
  if (!rig.ok()) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  recordTake(rig, 180000.0f, 7938000, risesOnceAt100);
  startPlaying(rig);
  for (int32_t v = 0; v < voices; ++v) rig.pinBuffer(v, pin::Gate)[0] = restart ? 0.0f : 1.0f;
  if (restart) {
    // Every voice restarts in the block's second frame: its Sync pulse shows it.
    for (int32_t v = 0; v < voices; ++v) {
      rig.processDirect(v, 0, 1);
      rig.processDirect(v, 1, kBlock - 1);
      if (rig.pinBuffer(v, pin::Sync)[1] != 1.0f) {
        state.SkipWithError(("voice " + std::to_string(v) + " did not restart").c_str());
        return;
      }
    }
  }
  runClearingLog(state, rig, [&rig, voices] {
    for (int32_t v = 0; v < voices; ++v) {
      rig.processDirect(v, 0, 1);
      rig.processDirect(v, 1, kBlock - 1);
    }
    benchmark::ClobberMemory();
  });
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock * voices);
  // Where voice 0 stands after its last block: the restart snaps the region
  // of this take to frames 99 to 100, so a voice that does not restart has
  // long ended its Loop Off pass there.
  state.counters["position"] = rig.position();
}

void BM_RestartFarFromCrossing(benchmark::State& state) { splitBlocks(state, true); }
BENCHMARK(BM_RestartFarFromCrossing)->Arg(1)->Arg(16)->UseManualTime();

void BM_RestartFreeBlock(benchmark::State& state) { splitBlocks(state, false); }
BENCHMARK(BM_RestartFreeBlock)->Arg(1)->Arg(16)->UseManualTime();

// Loop Point different in every frame with Find Zero X On, over a 15-second
// take of pure DC; false, with the benchmark skipped, without a rig.
bool startSweep(benchmark::State& state, SamplerRig& rig) {
  if (!rig.ok()) {
    state.SkipWithError(rig.error().c_str());
    return false;
  }
  recordTake(rig, 15000.0f, kRecordingFrames, pureDc);
  rig.queueList(0, kFindZeroX, 1);
  startPlaying(rig);
  float* loop = rig.pinBuffer(0, pin::LoopPoint);
  for (int32_t i = 0; i < kBlock; ++i) loop[i] = 0.2f + 0.0004f * static_cast<float>(i);
  return true;
}

// Loop Point different in every frame with Find Zero X On: every frame snaps,
// on a 15-second take without any crossing. Per frame, against a steady frame
// (BM_SteadyBlock/256).
void BM_LoopPointSweepOverDc(benchmark::State& state) {
  SamplerRig rig(1, kBlock);
  if (!startSweep(state, rig)) return;
  runClearingLog(state, rig, voiceZeroBlock(rig));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_LoopPointSweepOverDc)->UseManualTime();

// The sweep and its steady frame (BM_SteadyBlock/256's voice, in a sampler
// of its own) in the same repetition, for the reason BM_SteadyAlongside
// gives: 32 blocks of the sweep, then 32 of the steady voice on a clock of
// its own, in turn. Stretches this long keep the first block after a switch,
// which starts with the other sampler's data in the caches, a small share
// of either side. The counter is the steady block's time.
void BM_LoopPointSweepAlongside(benchmark::State& state) {
  constexpr int32_t kStretchBlocks = 32;
  SamplerRig rig(1, kBlock);
  SamplerRig steady(1, kBlock);
  if (steady.ok()) steady.recordFullTake();
  if (!steady.ok() || !steady.startPlaying({kSteadyPitch})) {
    state.SkipWithError(steady.error().c_str());
    return;
  }
  if (!startSweep(state, rig)) return;
  double steadySeconds = 0.0;
  int64_t stretches = 0;
  runBreakingEvery(state, kStretchBlocks, voiceZeroBlock(rig), [&] {
    rig.host().clearLog();
    steadySeconds += secondsOf(kStretchBlocks, voiceZeroBlock(steady));
    ++stretches;
    return true;
  });
  state.counters["steady_ns"] = steadySeconds * 1e9 / static_cast<double>(std::max<int64_t>(stretches, 1) * kStretchBlocks);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_LoopPointSweepAlongside)->UseManualTime();

}  // namespace
}  // namespace bench
