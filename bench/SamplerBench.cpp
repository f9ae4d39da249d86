// The sampler's per-frame engine through the process entry, one voice, and
// the ideal kernel and bare copy it is compared with. Every figure runs at
// the three block sizes a host uses.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "BenchSupport.h"
#include "ReferenceKernels.h"
#include "render/ThreadWatch.h"

namespace bench {
namespace {

void blockSizes(benchmark::internal::Benchmark* b) { b->Arg(64)->Arg(256)->Arg(1024); }

// A recording of the test signal in two plain arrays (with the spare frames
// a sampler's buffers have), for the references.
struct ReferenceRecording {
  std::vector<float> left, right;
  ReferenceRecording() : left(kRecordingFrames + 16), right(kRecordingFrames + 16) {
    for (int32_t done = 0; done < kRecordingFrames; done += 44100) {
      fillSignal(left.data() + done, right.data() + done, std::min(44100, kRecordingFrames - done),
                 static_cast<uint32_t>(done));
    }
  }
};
const ReferenceRecording& referenceRecording() {
  static const ReferenceRecording recording;
  return recording;
}

// The configurations a steady voice plays in, each with the stretch of the
// recording its playhead is held in and the reference kernel of the same
// work.
enum Steady : int32_t {
  InLoop = 0,         // the pins' defaults, inside the loop before the crossfade zone
  BeforeLoop = 1,     // the pins' defaults, between the start and the loop point
  InFade = 2,         // the pins' defaults, inside the crossfade zone
  LoopOff = 3,        // Loop Off, the pins' other defaults, on the way to the end point
  Alternating = 4,    // Alternating, the pins' other defaults, between loop and end point
  Mono = 5,           // a one-channel file, the pins' defaults, inside the loop
  PitchChanging = 6,  // the pins' defaults, inside the loop, Pitch/Speed changing every frame
  FileEditOff = 7,    // a stereo file loaded by name with Edit Off (its default): the file's points
  WholeLoop = 8,      // Loop Point 0, Crossfade 0: the loop over the whole recording, no fade
};

PlayConfig configOf(Steady steady) {
  if (steady == WholeLoop) return PlayConfig::wholeLoop();
  PlayConfig config = PlayConfig::pinDefaults();
  // The file's points: the loop over the whole recording; Crossfade at its
  // default, relative to the stretch before the loop point (0.2 frames).
  if (steady == FileEditOff) config.loopPoint = 0.0f;
  if (steady == LoopOff) config.loop = 0;
  if (steady == Alternating) config.loop = 2;
  return config;
}

IdealShape shapeOf(Steady steady) {
  switch (steady) {
    case InFade: return IdealShape::LoopOnFade;
    case LoopOff: return IdealShape::LoopOff;
    case Alternating: return IdealShape::Alternating;
    case Mono: return IdealShape::LoopOnMono;
    case PitchChanging: return IdealShape::LoopOnPitch;
    default: return IdealShape::LoopOn;
  }
}

// Where the playhead is held, in frames: never within two blocks of a
// boundary of the stretch.
void stretchOf(Steady steady, int32_t block, double& low, double& high) {
  const PlayConfig config = configOf(steady);
  const double margin = 2.0 * rateOfPitch(kSteadyPitch) * block + 256.0;
  const double loop = config.loopFrame(kRecordingFrames);
  const double fade = config.fadeStart(kRecordingFrames);
  const double end = config.endFrame(kRecordingFrames);
  switch (steady) {
    case BeforeLoop: low = margin; high = loop - margin; break;
    case InFade: low = fade + margin; high = end - margin; break;
    case Alternating: low = loop + margin; high = end - margin; break;
    case FileEditOff: low = margin; high = end - margin; break;
    default: low = loop + margin; high = fade - margin; break;
  }
}

IdealVoice idealVoiceFor(const PlayConfig& config, float pitch) {
  const ReferenceRecording& r = referenceRecording();
  IdealVoice voice;
  voice.left = r.left.data();
  voice.right = r.right.data();
  voice.rate = static_cast<float>(rateOfPitch(pitch));
  voice.startPoint = config.startFrame(kRecordingFrames);
  voice.loopPoint = config.loopFrame(kRecordingFrames);
  voice.endPoint = config.endFrame(kRecordingFrames);
  voice.fadeLength = config.fadeLength(kRecordingFrames);
  voice.fadeStart = config.fadeStart(kRecordingFrames);
  voice.fadeSlope = voice.fadeLength > 0.0 ? 1.0 / voice.fadeLength : 1.0;
  voice.position = voice.startPoint;
  return voice;
}

// Pitch/Speed of a full block: a slow vibrato of +-0.2 V around kSteadyPitch,
// different in every frame.
float vibrato(int32_t i, int32_t block) {
  return kSteadyPitch + 0.02f * static_cast<float>(std::sin(2 * kPi * (i + 0.5) / block));
}

// Whether the two ways of writing a fair kernel give the same outputs, bit
// for bit, over a few blocks from `low` on: the pairs must do the very work
// of the frames one at a time.
bool kernelsAgree(IdealShape shape, const IdealVoice& start, int32_t block) {
  IdealVoice scalar = start, paired = start;
  std::vector<std::vector<float>> a(4, std::vector<float>(static_cast<size_t>(block)));
  std::vector<std::vector<float>> b(4, std::vector<float>(static_cast<size_t>(block)));
  const IdealOutputs outA{a[0].data(), a[1].data(), a[2].data(), a[3].data()};
  const IdealOutputs outB{b[0].data(), b[1].data(), b[2].data(), b[3].data()};
  for (int32_t k = 0; k < 8; ++k) {
    idealVoiceScalar(shape, scalar, outA, block);
    idealVoicePaired(shape, paired, outB, block);
    for (size_t pinIndex = 0; pinIndex < 4; ++pinIndex) {
      if (std::memcmp(a[pinIndex].data(), b[pinIndex].data(), static_cast<size_t>(block) * sizeof(float)) != 0) {
        return false;
      }
    }
  }
  return scalar.position == paired.position;
}

// ---- References --------------------------------------------------------

void BM_IdealKernel(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  std::vector<float> outLeft(static_cast<size_t>(block)), outRight(static_cast<size_t>(block));
  IdealVoice voice = idealVoiceFor(PlayConfig::wholeLoop(), kSteadyPitch);
  for (auto _ : state) {
    idealKernel(voice, outLeft.data(), outRight.data(), block);
    benchmark::DoNotOptimize(outLeft.data());
    benchmark::ClobberMemory();
  }
  countFrames(state, block);
}
BENCHMARK(BM_IdealKernel)->Apply(blockSizes);

void BM_IdealKernelPaired(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  std::vector<float> outLeft(static_cast<size_t>(block)), outRight(static_cast<size_t>(block));
  IdealVoice voice = idealVoiceFor(PlayConfig::wholeLoop(), kSteadyPitch);
  for (auto _ : state) {
    idealKernelPaired(voice, outLeft.data(), outRight.data(), block);
    benchmark::DoNotOptimize(outLeft.data());
    benchmark::ClobberMemory();
  }
  countFrames(state, block);
}
BENCHMARK(BM_IdealKernelPaired)->Apply(blockSizes);

// One block of a fair kernel, in pairs or one frame per turn, its playhead
// held in [low, high] as the voice's is.
inline void heldKernelBlock(IdealShape shape, bool paired, IdealVoice& voice, const IdealOutputs& out, int32_t block,
                            double low, double high) {
  if (paired) {
    idealVoicePaired(shape, voice, out, block);
  } else {
    idealVoiceScalar(shape, voice, out, block);
  }
  benchmark::ClobberMemory();
  if (voice.position > high) voice.position = low;
}

// The fair reference of each steady configuration: arguments are the
// configuration (Steady), 1 for frame pairs or 0 for one frame per turn, and
// the block size. The playhead is held in the same stretch as the voice's.
void BM_IdealVoice(benchmark::State& state) {
  const Steady steady = static_cast<Steady>(state.range(0));
  const bool paired = state.range(1) != 0;
  const int32_t block = static_cast<int32_t>(state.range(2));
  std::vector<std::vector<float>> pins(4, std::vector<float>(static_cast<size_t>(block)));
  const IdealOutputs out{pins[0].data(), pins[1].data(), pins[2].data(), pins[3].data()};
  IdealVoice voice = idealVoiceFor(configOf(steady), kSteadyPitch);
  std::vector<float> pitch(static_cast<size_t>(block)), table(513);
  for (int32_t i = 0; i < block; ++i) pitch[static_cast<size_t>(i)] = vibrato(i, block);
  fillPitchTable(table.data());
  voice.pitch = pitch.data();
  voice.pitchTable = table.data();
  double low = 0.0, high = 0.0;
  stretchOf(steady, block, low, high);
  const IdealShape shape = shapeOf(steady);
  voice.position = low;
  if (!kernelsAgree(shape, voice, block)) {
    state.SkipWithError("the paired kernel's outputs differ from the scalar kernel's");
    return;
  }
  for (auto _ : state) heldKernelBlock(shape, paired, voice, out, block, low, high);
  countFrames(state, block);
}
void idealVoiceArgs(benchmark::internal::Benchmark* b) {
  for (int paired = 0; paired <= 1; ++paired) {
    for (int block : {64, 256, 1024}) b->Args({InLoop, paired, block});
    for (int steady : {InFade, LoopOff, Alternating, Mono}) b->Args({steady, paired, 256});
    for (int block : {64, 256, 1024}) b->Args({PitchChanging, paired, block});
  }
}
BENCHMARK(BM_IdealVoice)->Apply(idealVoiceArgs);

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

// The take's floor with every store a frame needs: argument 0 with the
// library's memcpy and memset, 1 in one SSE2 pass; then the block size.
void BM_TakeFloor(benchmark::State& state) {
  const bool onePass = state.range(0) != 0;
  const int32_t block = static_cast<int32_t>(state.range(1));
  std::vector<float> left(kRecordingFrames + 16), right(kRecordingFrames + 16);
  std::vector<float> inLeft(static_cast<size_t>(block)), inRight(static_cast<size_t>(block));
  std::vector<float> record(static_cast<size_t>(block), 1.0f);
  std::vector<std::vector<float>> pins(5, std::vector<float>(static_cast<size_t>(block)));
  const TakeOutputs out{{pins[0].data(), pins[1].data(), pins[2].data(), pins[3].data(), pins[4].data()},
                        0.0f, 0.0f};
  fillSignal(inLeft.data(), inRight.data(), block, 0);
  {
    // Both ways store the same.
    std::vector<float> otherLeft(left.size()), otherRight(right.size());
    std::vector<std::vector<float>> otherPins(5, std::vector<float>(static_cast<size_t>(block), 7.0f));
    const TakeOutputs other{{otherPins[0].data(), otherPins[1].data(), otherPins[2].data(), otherPins[3].data(),
                             otherPins[4].data()},
                            0.0f, 0.0f};
    const int32_t seenA = takeFloor(inLeft.data(), inRight.data(), record.data(), left.data(), right.data(), 0, out, block);
    const int32_t seenB = takeFloorOnePass(inLeft.data(), inRight.data(), record.data(), otherLeft.data(),
                                           otherRight.data(), 0, other, block);
    if (seenA != seenB || pins != otherPins || !std::equal(left.begin(), left.begin() + block, otherLeft.begin())) {
      state.SkipWithError("the two take floors store different values");
      return;
    }
  }
  int32_t writeIndex = 0;
  for (auto _ : state) {
    const int32_t seen = onePass ? takeFloorOnePass(inLeft.data(), inRight.data(), record.data(), left.data(),
                                                    right.data(), writeIndex, out, block)
                                 : takeFloor(inLeft.data(), inRight.data(), record.data(), left.data(),
                                             right.data(), writeIndex, out, block);
    benchmark::DoNotOptimize(seen);
    writeIndex += block;
    if (writeIndex + block > kRecordingFrames) writeIndex = 0;
    benchmark::ClobberMemory();
  }
  countFrames(state, block);
}
BENCHMARK(BM_TakeFloor)->ArgsProduct({{0, 1}, {64, 256, 1024}});

// The same floors with the crossing counts a take keeps for the snaps
// (countRunsFloor over the frames written, checked against the plain count
// on the test signal first).
void BM_TakeIndexFloor(benchmark::State& state) {
  const bool onePass = state.range(0) != 0;
  const int32_t block = static_cast<int32_t>(state.range(1));
  std::vector<float> left(kRecordingFrames + 16), right(kRecordingFrames + 16);
  std::vector<float> inLeft(static_cast<size_t>(block)), inRight(static_cast<size_t>(block));
  std::vector<float> record(static_cast<size_t>(block), 1.0f);
  std::vector<std::vector<float>> pins(5, std::vector<float>(static_cast<size_t>(block)));
  const TakeOutputs out{{pins[0].data(), pins[1].data(), pins[2].data(), pins[3].data(), pins[4].data()},
                        0.0f, 0.0f};
  fillSignal(inLeft.data(), inRight.data(), block, 0);
  const size_t runs = kRecordingFrames / 64 + 2;
  std::vector<uint8_t> counts(2 * runs), otherCounts(2 * runs);
  std::vector<uint32_t> bits(2 * (runs / 32 + 1)), otherBits(bits.size());
  const RunIndex index{{counts.data(), counts.data() + runs}, {bits.data(), bits.data() + bits.size() / 2}};
  const RunIndex other{{otherCounts.data(), otherCounts.data() + runs},
                       {otherBits.data(), otherBits.data() + otherBits.size() / 2}};
  {
    const ReferenceRecording& r = referenceRecording();
    countRunsFloor(r.left.data(), 64, 64 * 1000, index);
    countRunsPlain(r.left.data(), 64, 64 * 1000, other);
    if (counts != otherCounts || bits != otherBits) {
      state.SkipWithError("the crossing counts in SSE2 differ from the plain ones");
      return;
    }
  }
  int32_t writeIndex = 64;
  for (auto _ : state) {
    const int32_t seen = onePass ? takeFloorOnePass(inLeft.data(), inRight.data(), record.data(), left.data(),
                                                    right.data(), writeIndex, out, block)
                                 : takeFloor(inLeft.data(), inRight.data(), record.data(), left.data(),
                                             right.data(), writeIndex, out, block);
    countRunsFloor(left.data(), writeIndex, writeIndex + block, index);
    benchmark::DoNotOptimize(seen);
    writeIndex += block;
    if (writeIndex + block + 64 > kRecordingFrames) writeIndex = 64;
    benchmark::ClobberMemory();
  }
  countFrames(state, block);
}
BENCHMARK(BM_TakeIndexFloor)->ArgsProduct({{0, 1}, {64, 256, 1024}});

// The sleeping owner's floor: the wake scan over a block of idle pins,
// called through a pointer like a process function.
void BM_AsleepFloor(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  std::vector<float> gate(static_cast<size_t>(block), 0.0f), record(static_cast<size_t>(block), 0.0f);
  WakeScan volatile scan = &wakeScan;
  for (auto _ : state) {
    const int32_t woke = scan(gate.data(), record.data(), 0.0f, block);
    benchmark::DoNotOptimize(woke);
  }
  countFrames(state, block);
}
BENCHMARK(BM_AsleepFloor)->Apply(blockSizes);

// A sampler voice made through the host library and never opened: its
// process function does nothing.
class UnopenedVoice {
 public:
  // The host takes the plug-in's entry as it is made, so the library loads first.
  UnopenedVoice(benchmark::State& state, int32_t block)
      : m_loaded(m_library.load(pluginFile("TamsorelII"))), m_host(m_library) {
    if (!m_loaded) {
      state.SkipWithError(m_library.error().c_str());
      return;
    }
    m_host.setSampleRate(kSampleRate);
    m_host.setBlockSize(block);
    m_host.setLogCalls(false);
    if (!m_host.create(1)) {
      state.SkipWithError(m_host.error().c_str());
      return;
    }
    m_voice = m_host.descriptor(0);
  }
  // Null when the plug-in did not load or make its voice (the benchmark is
  // skipped then).
  tamsorel::se1::Descriptor* voice() const { return m_voice; }

 private:
  tamsorel::PluginLibrary m_library;
  bool m_loaded;
  tamsorel::Se1Host m_host;
  tamsorel::se1::Descriptor* m_voice = nullptr;
};

// The call around every block: the plug-in's own process entry before the
// voice is opened, when the process function it calls does nothing (the
// record's entry, the event list's test, the call through the member
// pointer). No process call can cost less; the take's and the sleeping
// owner's figures include it, their floors do not.
void BM_ProcessCallFloor(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  const UnopenedVoice unopened(state, block);
  tamsorel::se1::Descriptor* const voice = unopened.voice();
  if (voice == nullptr) return;
  for (auto _ : state) {
    voice->process(voice, 0, block);
    benchmark::ClobberMemory();
  }
  countFrames(state, block);
}
BENCHMARK(BM_ProcessCallFloor)->Arg(64);

// The steady test's floor, per block.
void BM_SteadyTestFloor(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  const PlayConfig config = PlayConfig::pinDefaults();
  const float last[6] = {kSteadyPitch, config.startPoint, config.loopPoint, config.endPoint, 0.5f, config.crossfade};
  std::vector<std::vector<float>> controls;
  for (float value : last) controls.emplace_back(static_cast<size_t>(block), value);
  std::vector<float> record(static_cast<size_t>(block), 0.0f), gate(static_cast<size_t>(block), 1.0f);
  std::vector<float> samplesOut(static_cast<size_t>(block));
  SteadyPins pins{{controls[0].data(), controls[1].data(), controls[2].data(), controls[3].data(), controls[4].data(),
                   controls[5].data()},
                  record.data(), gate.data(), {}, samplesOut.data(), 66.15f};
  std::copy(std::begin(last), std::end(last), pins.last);
  if (!steadyTestFloor(pins, block)) {
    state.SkipWithError("the steady test's floor finds a steady block unsteady");
    return;
  }
  for (auto _ : state) {
    const bool steady = steadyTestFloor(pins, block);
    benchmark::DoNotOptimize(steady);
    benchmark::ClobberMemory();
  }
  countFrames(state, block);
}
BENCHMARK(BM_SteadyTestFloor)->Apply(blockSizes);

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

// A voice with the recording of a configuration (a take, or a file by name
// for the two that play one), playing it steadily; false, with the
// benchmark skipped, when it does not.
bool startSteady(benchmark::State& state, SamplerRig& rig, Steady steady) {
  if (rig.ok()) {
    if (steady == Mono || steady == FileEditOff) {
      rig.loadRecording(steady == Mono ? 1 : 2, steady == Mono);
    } else {
      rig.recordFullTake();
    }
  }
  if (!rig.ok() || !rig.startPlaying({kSteadyPitch}, configOf(steady))) {
    state.SkipWithError(rig.error().c_str());
    return false;
  }
  return true;
}

// Steady blocks in each configuration (Steady), the playhead held in its
// stretch; arguments are the configuration and the block size.
void BM_SteadyHeld(benchmark::State& state) {
  const Steady steady = static_cast<Steady>(state.range(0));
  const int32_t block = static_cast<int32_t>(state.range(1));
  SamplerRig rig(1, block);
  if (!startSteady(state, rig, steady)) return;
  double low = 0.0, high = 0.0;
  stretchOf(steady, block, low, high);
  runHeld(state, rig, low, high);
  countFrames(state, block);
}
void steadyHeldArgs(benchmark::internal::Benchmark* b) {
  for (int block : {64, 256, 1024}) b->Args({InLoop, block});
  for (int steady : {BeforeLoop, InFade, LoopOff, Alternating, Mono, FileEditOff}) b->Args({steady, 256});
}
BENCHMARK(BM_SteadyHeld)->Apply(steadyHeldArgs)->UseManualTime();

// Stretches of `stretchBlocks` blocks of voice 0, its playhead held in
// [low, high], each followed off the voice's clock by `references()`; a
// stretch cut short by the jump back is timed, but no references follow it.
// Gives the number of the references' turns.
template <class References>
int64_t heldAlongside(benchmark::State& state, SamplerRig& rig, double low, double high, int32_t stretchBlocks,
                      References references) {
  int64_t stretches = 0;
  int32_t left = stretchBlocks;
  rig.jumpTo(low);
  runInStretches(
      state,
      [&rig, &left, high] {
        rig.processDirect(0);
        benchmark::ClobberMemory();
        return --left == 0 || rig.position() > high;
      },
      [&] {
        if (rig.position() > high) rig.jumpTo(low);
        if (left == 0) {
          references();
          ++stretches;
        }
        left = stretchBlocks;
        return true;
      });
  return stretches;
}

// A steady voice and its references in the same repetition: a stretch of
// blocks of the voice, then as many blocks of the fair kernel in pairs, of
// the fair kernel one frame per turn, and of its floor (the kernel in each
// form with the steady test on the voice's own pins and the rounding switch
// of every block), in turn until the repetition ends. On a machine whose
// speed comes and goes, figures timed in repetitions of their own compare
// the voice in one state of the machine with its kernel in another; here
// each stretch is a few microseconds, so every repetition shows both in the
// same state. The voice's time is the figure; the counters give the
// references' times per block over the same repetition. Arguments are the
// configuration (Steady) and the block size.
void BM_SteadyAlongside(benchmark::State& state) {
  const Steady steady = static_cast<Steady>(state.range(0));
  const int32_t block = static_cast<int32_t>(state.range(1));
  constexpr int32_t kStretchBlocks = 8;
  SamplerRig rig(1, block);
  if (!startSteady(state, rig, steady)) return;
  double low = 0.0, high = 0.0;
  stretchOf(steady, block, low, high);
  const IdealShape shape = shapeOf(steady);
  std::vector<std::vector<float>> pins(5, std::vector<float>(static_cast<size_t>(block)));
  const IdealOutputs out{pins[0].data(), pins[1].data(), pins[2].data(), pins[3].data()};
  // The steady test reads the pins the voice reads, as the voice left them.
  SteadyPins tested{{rig.pinBuffer(0, pin::Pitch), rig.pinBuffer(0, pin::StartPoint), rig.pinBuffer(0, pin::LoopPoint),
                     rig.pinBuffer(0, pin::EndPoint), rig.pinBuffer(0, pin::ReadPos), rig.pinBuffer(0, pin::Crossfade)},
                    rig.pinBuffer(0, pin::Record), rig.pinBuffer(0, pin::Gate), {}, pins[4].data(), 66.15f};
  // One kernel voice per reference, each held in the voice's stretch.
  IdealVoice kernels[4];
  kernels[0] = idealVoiceFor(configOf(steady), kSteadyPitch);
  kernels[0].position = low;
  for (IdealVoice& k : kernels) k = kernels[0];
  if (!kernelsAgree(shape, kernels[0], block)) {
    state.SkipWithError("the paired kernel's outputs differ from the scalar kernel's");
    return;
  }
  double seconds[4] = {0.0, 0.0, 0.0, 0.0};
  int64_t unsteady = 0;
  auto reference = [&](int32_t which) {
    IdealVoice& voice = kernels[which];
    const bool paired = which % 2 == 0;
    const bool withTest = which >= 2;
    seconds[which] += secondsOf(kStretchBlocks, [&] {
      if (withTest) {
        for (int c = 0; c < 6; ++c) tested.last[c] = tested.controls[c][0];
        unsteady += steadyTestFloor(tested, block) ? 0 : 1;
        floatControlSwitch();
      }
      heldKernelBlock(shape, paired, voice, out, block, low, high);
    });
  };
  const int64_t stretches = heldAlongside(state, rig, low, high, kStretchBlocks, [&] {
    for (int32_t which = 0; which < 4; ++which) reference(which);
  });
  if (unsteady != 0) {
    state.SkipWithError("the steady test's floor finds the voice's pins unsteady");
    return;
  }
  const double blocks = static_cast<double>(std::max<int64_t>(stretches, 1) * kStretchBlocks);
  const char* const names[4] = {"kernel_pairs_ns", "kernel_single_ns", "floor_pairs_ns", "floor_single_ns"};
  for (int32_t which = 0; which < 4; ++which) state.counters[names[which]] = seconds[which] * 1e9 / blocks;
  countFrames(state, block);
}
void steadyAlongsideArgs(benchmark::internal::Benchmark* b) {
  for (int steady : {InLoop, WholeLoop}) {
    for (int block : {64, 256, 1024}) b->Args({steady, block});
  }
  for (int steady : {BeforeLoop, InFade, LoopOff, Alternating, Mono, FileEditOff}) b->Args({steady, 256});
}
BENCHMARK(BM_SteadyAlongside)->Apply(steadyAlongsideArgs)->UseManualTime();

// The stretch before the loop point and the loop, in one voice and the same
// repetition: eight blocks before the loop point, then eight inside the loop
// on a clock of their own, in turn, each stretch after a jump (off both
// clocks) back to where it left off. The two run the same loop; timed in
// benchmarks of their own, or each against its kernel, their ratio moved by
// a few hundredths from run to run. The counter is the loop's time per block.
void BM_BeforeLoopAlongside(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  constexpr int32_t kStretchBlocks = 8;
  SamplerRig rig(1, block);
  if (!startSteady(state, rig, BeforeLoop)) return;
  double beforeLow = 0.0, beforeHigh = 0.0, insideLow = 0.0, insideHigh = 0.0;
  stretchOf(BeforeLoop, block, beforeLow, beforeHigh);
  stretchOf(InLoop, block, insideLow, insideHigh);
  // A stretch goes on from where the last one left off, or from its start
  // when the jump block and eight more would pass its end.
  const double stretchFrames = (kStretchBlocks + 1) * rateOfPitch(kSteadyPitch) * block;
  const auto from = [stretchFrames](double at, double low, double high) {
    return at + stretchFrames > high ? low : at;
  };
  double before = beforeLow;
  double inside = insideLow;
  double insideSeconds = 0.0;
  int64_t stretches = 0;
  int64_t strays = 0;  // stretches that ended outside their part of the recording
  int32_t left = kStretchBlocks;
  rig.jumpTo(before);
  runInStretches(
      state,
      [&rig, &left] {
        rig.processDirect(0);
        benchmark::ClobberMemory();
        return --left == 0;
      },
      [&] {
        before = rig.position();
        strays += before < beforeLow || before > beforeHigh ? 1 : 0;
        rig.jumpTo(from(inside, insideLow, insideHigh));
        insideSeconds += secondsOf(kStretchBlocks, voiceZeroBlock(rig));
        inside = rig.position();
        strays += inside < insideLow || inside > insideHigh ? 1 : 0;
        ++stretches;
        rig.jumpTo(from(before, beforeLow, beforeHigh));
        left = kStretchBlocks;
        return true;
      });
  if (strays != 0) {
    state.SkipWithError("a stretch left its part of the recording");
    return;
  }
  state.counters["inside_ns"] =
      insideSeconds * 1e9 / static_cast<double>(std::max<int64_t>(stretches, 1) * kStretchBlocks);
  countFrames(state, block);
}
BENCHMARK(BM_BeforeLoopAlongside)->Arg(256)->UseManualTime();

// Pitch/Speed differs in every frame (a slow vibrato), so every block takes
// the full loop and every frame recomputes the rate.
void fillVibrato(SamplerRig& rig, int32_t block) {
  float* pitch = rig.pinBuffer(0, pin::Pitch);
  for (int32_t i = 0; i < block; ++i) pitch[i] = vibrato(i, block);
}

void BM_PitchChangingBlock(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  SamplerRig rig(1, block);
  if (rig.ok()) rig.recordFullTake();
  if (!rig.ok() || !rig.startPlaying({kSteadyPitch})) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  fillVibrato(rig, block);
  for (auto _ : state) {
    rig.processDirect(0);
    benchmark::ClobberMemory();
  }
  countFrames(state, block);
}
BENCHMARK(BM_PitchChangingBlock)->Apply(blockSizes);

// The same at the pins' defaults, held inside the loop before the crossfade
// zone.
void BM_PitchChangingHeld(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  SamplerRig rig(1, block);
  if (rig.ok()) rig.recordFullTake();
  if (!rig.ok() || !rig.startPlaying({kSteadyPitch}, configOf(InLoop))) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  fillVibrato(rig, block);
  double low = 0.0, high = 0.0;
  stretchOf(InLoop, block, low, high);
  runHeld(state, rig, low, high);
  countFrames(state, block);
}
BENCHMARK(BM_PitchChangingHeld)->Apply(blockSizes)->UseManualTime();

// A full block with Pitch/Speed changing every frame and its references in
// the same repetitions, as BM_SteadyAlongside does for steady blocks: the
// fair kernel of a steady block in pairs and one frame per turn (what a full
// block is held to), and the fair kernel computing the rate in every frame
// from the same Pitch/Speed values, in both forms. Arguments are the
// configuration (InLoop, the pins' defaults, or WholeLoop) and the block
// size.
void BM_PitchChangingAlongside(benchmark::State& state) {
  const Steady steady = static_cast<Steady>(state.range(0));
  const int32_t block = static_cast<int32_t>(state.range(1));
  constexpr int32_t kStretchBlocks = 8;
  SamplerRig rig(1, block);
  if (!startSteady(state, rig, steady)) return;
  fillVibrato(rig, block);
  double low = 0.0, high = 0.0;
  stretchOf(steady, block, low, high);
  std::vector<std::vector<float>> pins(4, std::vector<float>(static_cast<size_t>(block)));
  const IdealOutputs out{pins[0].data(), pins[1].data(), pins[2].data(), pins[3].data()};
  std::vector<float> pitch(static_cast<size_t>(block)), table(513);
  for (int32_t i = 0; i < block; ++i) pitch[static_cast<size_t>(i)] = vibrato(i, block);
  fillPitchTable(table.data());
  // Steady kernels in pairs and one frame per turn, then the rate kernels.
  const IdealShape shapes[4] = {IdealShape::LoopOn, IdealShape::LoopOn, IdealShape::LoopOnPitch,
                                IdealShape::LoopOnPitch};
  IdealVoice kernels[4];
  kernels[0] = idealVoiceFor(configOf(steady), kSteadyPitch);
  kernels[0].position = low;
  kernels[1] = kernels[0];
  kernels[2] = kernels[0];
  kernels[2].pitch = pitch.data();
  kernels[2].pitchTable = table.data();
  kernels[3] = kernels[2];
  if (!kernelsAgree(shapes[0], kernels[0], block) || !kernelsAgree(shapes[2], kernels[2], block)) {
    state.SkipWithError("the paired kernel's outputs differ from the scalar kernel's");
    return;
  }
  double seconds[4] = {0.0, 0.0, 0.0, 0.0};
  const int64_t stretches = heldAlongside(state, rig, low, high, kStretchBlocks, [&] {
    for (int32_t which = 0; which < 4; ++which) {
      seconds[which] += secondsOf(kStretchBlocks, [&] {
        heldKernelBlock(shapes[which], which % 2 == 0, kernels[which], out, block, low, high);
      });
    }
  });
  const double blocks = static_cast<double>(std::max<int64_t>(stretches, 1) * kStretchBlocks);
  const char* const names[4] = {"kernel_pairs_ns", "kernel_single_ns", "rate_pairs_ns", "rate_single_ns"};
  for (int32_t which = 0; which < 4; ++which) state.counters[names[which]] = seconds[which] * 1e9 / blocks;
  countFrames(state, block);
}
BENCHMARK(BM_PitchChangingAlongside)
    ->ArgsProduct({{InLoop, WholeLoop}, {64, 256, 1024}})
    ->UseManualTime();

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
  runBreakingEvery(state, blocksPerTake, voiceZeroBlock(rig), [&host, block] {
    host.fillPin(0, pin::Record, 0.0f);
    host.process(block);
    host.fillPin(0, pin::Record, 1.0f);
    host.process(block);
    return true;
  });
  countFrames(state, block);
}
BENCHMARK(BM_ReplaceTake)->Apply(blockSizes)->UseManualTime();

// The owner's first frame of an overdub over a recording that fills the
// whole room, AutoRec Off; false (the benchmark skipped) without a rig.
bool startOverdubOfFullRoom(benchmark::State& state, SamplerRig& rig, int32_t block) {
  if (!rig.ok()) {
    state.SkipWithError(rig.error().c_str());
    return false;
  }
  rig.recordFullTake();
  rig.queueList(0, pin::RecMode, 1);
  fillSignal(rig.pinBuffer(0, pin::LeftIn), rig.pinBuffer(0, pin::RightIn), block, 0);
  rig.host().fillPin(0, pin::Record, 1.0f);
  rig.host().process(block);  // the first frame of the take, not a running one
  return true;
}

// The owner overdubbing a recording that fills the whole room: the
// reference for the same take with a save running.
void BM_OverdubTake(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  SamplerRig rig(1, block);
  if (!startOverdubOfFullRoom(state, rig, block)) return;
  for (auto _ : state) {
    rig.processDirect(0);
    benchmark::ClobberMemory();
  }
  countFrames(state, block);
}
BENCHMARK(BM_OverdubTake)->Apply(blockSizes);

// BM_OverdubTake while Save of the whole recording runs: until the save's
// snapshot is complete the owner copies a slice of it per block and each
// chunk before the overdub changes it. Timed are the blocks until the
// snapshot is complete, the blocks a save costs a take; the request and the
// writing of the file are off the clock.
void BM_OverdubTakeDuringSave(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  SamplerRig rig(1, block);
  if (!startOverdubOfFullRoom(state, rig, block)) return;
  // The first slice goes with the request, then a base plus so many frames
  // per frame of each call (SampleFileRequests.cpp).
  const int32_t snapshotBlocks = (kRecordingFrames - 65536) / (4096 + 32 * block) + 1;
  plughost::ThreadWatch threads;
  threads.mark();
  const auto startSave = [&state, &threads, &rig] {
    if (!threads.waitForNew(std::chrono::seconds(60))) {
      state.SkipWithError("a save did not end");
      return false;
    }
    threads.mark();
    rig.queueList(0, pin::Save, 1);
    return true;
  };
  if (!startSave()) return;
  runBreakingEvery(state, snapshotBlocks, voiceZeroBlock(rig), startSave);
  // After the timed loop: the last snapshot completes as blocks go on.
  for (int32_t i = 0; i < 100000 && !threads.waitForNew(std::chrono::milliseconds(1)); ++i) rig.processDirect(0);
  countFrames(state, block);
}
// A fixed count: every cycle spends longer off the clock than on it.
BENCHMARK(BM_OverdubTakeDuringSave)->Apply(blockSizes)->Iterations(600)->UseManualTime();

// An owner that went to sleep: Gate and Record at 0, a recording in the
// buffer. The figure is per block, against BM_SteadyBlock of the same size.
// An owner that played and sleeps; false, with the benchmark skipped, when
// it does not.
bool startAsleep(benchmark::State& state, SamplerRig& rig) {
  if (rig.ok()) rig.recordFullTake();
  if (!rig.ok() || !rig.startPlaying({kSteadyPitch})) {
    state.SkipWithError(rig.error().c_str());
    return false;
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
    return false;
  }
  return true;
}

void BM_OwnerAsleep(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  SamplerRig rig(1, block);
  if (!startAsleep(state, rig)) return;
  for (auto _ : state) {
    rig.processDirect(0);
    benchmark::ClobberMemory();
  }
  countFrames(state, block);
}
BENCHMARK(BM_OwnerAsleep)->Apply(blockSizes);

// The sleeping owner and its references in the same repetitions, for the
// reason BM_SteadyAlongside gives: 32 sleeping blocks, then 32 playing
// blocks of BM_SteadyBlock's voice in a sampler of its own, 32 wake scans
// alone (BM_AsleepFloor's) and 32 process calls of a voice with nothing to
// do (BM_ProcessCallFloor's), each on its own clock, in turn. Figures this
// small moved with the state of the machine more than the target allows
// when their references ran in repetitions of their own. The counters are
// the references' times per block.
void BM_OwnerAsleepAlongside(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  constexpr int32_t kStretchBlocks = 32;
  SamplerRig rig(1, block);
  if (!startAsleep(state, rig)) return;
  SamplerRig playing(1, block);
  if (playing.ok()) playing.recordFullTake();
  if (!playing.ok() || !playing.startPlaying({kSteadyPitch})) {
    state.SkipWithError(playing.error().c_str());
    return;
  }
  const UnopenedVoice unopened(state, block);
  tamsorel::se1::Descriptor* const idle = unopened.voice();
  if (idle == nullptr) return;
  std::vector<float> gate(static_cast<size_t>(block), 0.0f), record(static_cast<size_t>(block), 0.0f);
  WakeScan volatile scan = &wakeScan;
  int64_t woke = 0;  // scans that found a frame to wake at (-1: none)
  double seconds[3] = {0.0, 0.0, 0.0};
  int64_t stretches = 0;
  runBreakingEvery(state, kStretchBlocks, voiceZeroBlock(rig), [&] {
    seconds[0] += secondsOf(kStretchBlocks, voiceZeroBlock(playing));
    seconds[1] += secondsOf(kStretchBlocks, [&] {
      woke += scan(gate.data(), record.data(), 0.0f, block) >= 0 ? 1 : 0;
      benchmark::ClobberMemory();
    });
    seconds[2] += secondsOf(kStretchBlocks, [&] {
      idle->process(idle, 0, block);
      benchmark::ClobberMemory();
    });
    ++stretches;
    return true;
  });
  if (woke != 0) {
    state.SkipWithError("the wake scan found a reason to wake in idle pins");
    return;
  }
  const double blocks = static_cast<double>(std::max<int64_t>(stretches, 1) * kStretchBlocks);
  state.counters["playing_ns"] = seconds[0] * 1e9 / blocks;
  state.counters["scan_ns"] = seconds[1] * 1e9 / blocks;
  state.counters["call_ns"] = seconds[2] * 1e9 / blocks;
  countFrames(state, block);
}
BENCHMARK(BM_OwnerAsleepAlongside)->Apply(blockSizes)->UseManualTime();

}  // namespace
}  // namespace bench
