// Polyphonic patches: clones of one sampler playing the one recording, each
// at its own pitch, from 1 to 256 voices against the fair kernel playing as
// many voices; and what one more clone costs in memory.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "BenchSupport.h"
#include "ReferenceKernels.h"

namespace bench {
namespace {

constexpr int32_t kClones = 64;

void BM_Clones64(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  SamplerRig rig(kClones, block);
  if (rig.ok()) rig.recordFullTake();
  // A spread of pitches over two octaves, forwards: every voice reads its
  // own part of the recording.
  std::vector<float> pitches;
  for (int32_t v = 0; v < kClones; ++v) pitches.push_back(0.4f + 0.2f * static_cast<float>(v) / kClones);
  if (!rig.ok() || !rig.startPlaying(pitches)) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  for (auto _ : state) {
    for (int32_t v = 0; v < kClones; ++v) rig.processDirect(v);
    benchmark::ClobberMemory();
  }
  // Voice-frames: divided by the sample rate, voices kept in real time by one core.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * block * kClones);
  state.counters["voices"] = kClones;
  state.counters["voices_per_core"] = benchmark::Counter(
      static_cast<double>(block) * kClones / kSampleRate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Clones64)->Arg(64)->Arg(256)->Arg(1024);

// Pitches spread over two octaves around 5 V, forwards.
std::vector<float> spreadPitches(int32_t voices) {
  std::vector<float> pitches;
  for (int32_t v = 0; v < voices; ++v) pitches.push_back(0.4f + 0.2f * static_cast<float>(v) / voices);
  return pitches;
}

constexpr int32_t kVoicesBlock = 256;

// 1 to 256 voices at 256-frame blocks, the loop over the whole recording
// without a crossfade: per voice-frame.
void BM_Voices(benchmark::State& state) {
  const int32_t voices = static_cast<int32_t>(state.range(0));
  SamplerRig rig(voices, kVoicesBlock);
  if (rig.ok()) rig.recordFullTake();
  if (!rig.ok() || !rig.startPlaying(spreadPitches(voices))) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  for (auto _ : state) {
    for (int32_t v = 0; v < voices; ++v) rig.processDirect(v);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVoicesBlock * voices);
}
BENCHMARK(BM_Voices)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Arg(256);

// As many voices of the fair kernel over one recording of the test signal,
// each with its own rate, position and four output pins.
class KernelVoices {
 public:
  explicit KernelVoices(int32_t voices)
      : m_left(kRecordingFrames + 16), m_right(kRecordingFrames + 16),
        m_pins(static_cast<size_t>(voices) * 4, std::vector<float>(kVoicesBlock)) {
    for (int32_t done = 0; done < kRecordingFrames; done += 44100) {
      fillSignal(m_left.data() + done, m_right.data() + done, std::min(44100, kRecordingFrames - done),
                 static_cast<uint32_t>(done));
    }
    const std::vector<float> pitches = spreadPitches(voices);
    for (int32_t v = 0; v < voices; ++v) {
      IdealVoice voice;
      voice.left = m_left.data();
      voice.right = m_right.data();
      voice.rate = static_cast<float>(rateOfPitch(pitches[static_cast<size_t>(v)]));
      voice.loopPoint = 0.0;
      voice.endPoint = kRecordingFrames;
      m_voices.push_back(voice);
      const size_t k = static_cast<size_t>(v) * 4;
      m_outputs.push_back(
          IdealOutputs{m_pins[k].data(), m_pins[k + 1].data(), m_pins[k + 2].data(), m_pins[k + 3].data()});
    }
  }

  // One 256-frame block of every voice, in frame pairs or one frame per turn.
  void block(bool paired) {
    for (size_t v = 0; v < m_voices.size(); ++v) play(m_voices[v], m_outputs[v], paired);
  }

  // The floor of the sampler's voices on their own pins: a second set of
  // kernel voices that, per block, take the steady test on the rig's voice's
  // input pins and the rounding switch, and play into its four output pins,
  // so that they move the pins' memory as the voices do. Samples is the
  // owner's alone; the clones' steady test stores it where it stays cached.
  void onPinsOf(SamplerRig& rig) {
    m_floorVoices = m_voices;
    m_scratchSamples.assign(kVoicesBlock, 0.0f);
    for (int32_t v = 0; v < static_cast<int32_t>(m_voices.size()); ++v) {
      m_floorOutputs.push_back(IdealOutputs{rig.pinBuffer(v, pin::LeftOut), rig.pinBuffer(v, pin::RightOut),
                                            rig.pinBuffer(v, pin::Sync), rig.pinBuffer(v, pin::ReadPosOut)});
      m_tested.push_back(SteadyPins{{rig.pinBuffer(v, pin::Pitch), rig.pinBuffer(v, pin::StartPoint),
                                     rig.pinBuffer(v, pin::LoopPoint), rig.pinBuffer(v, pin::EndPoint),
                                     rig.pinBuffer(v, pin::ReadPos), rig.pinBuffer(v, pin::Crossfade)},
                                    rig.pinBuffer(v, pin::Record), rig.pinBuffer(v, pin::Gate), {},
                                    v == 0 ? rig.pinBuffer(v, pin::SamplesOut) : m_scratchSamples.data(), 66.15f});
    }
  }
  // One block of every floor voice; answers how many found their pins
  // unsteady (none should).
  int32_t floorBlock(bool paired) {
    int32_t unsteady = 0;
    for (size_t v = 0; v < m_floorVoices.size(); ++v) {
      SteadyPins& tested = m_tested[v];
      for (int c = 0; c < 6; ++c) tested.last[c] = tested.controls[c][0];
      unsteady += steadyTestFloor(tested, kVoicesBlock) ? 0 : 1;
      floatControlSwitch();
      play(m_floorVoices[v], m_floorOutputs[v], paired);
    }
    return unsteady;
  }

 private:
  static void play(IdealVoice& voice, const IdealOutputs& out, bool paired) {
    if (paired) {
      idealVoicePaired(IdealShape::LoopOn, voice, out, kVoicesBlock);
    } else {
      idealVoiceScalar(IdealShape::LoopOn, voice, out, kVoicesBlock);
    }
  }

  std::vector<float> m_left, m_right;
  std::vector<std::vector<float>> m_pins;
  std::vector<IdealVoice> m_voices;
  std::vector<IdealOutputs> m_outputs;
  std::vector<IdealVoice> m_floorVoices;
  std::vector<IdealOutputs> m_floorOutputs;
  std::vector<SteadyPins> m_tested;
  std::vector<float> m_scratchSamples;
};

// The reference: the fair kernel playing as many voices; arguments are the
// voice count and 1 for frame pairs, 0 for one frame per turn.
void BM_IdealVoices(benchmark::State& state) {
  const int32_t voices = static_cast<int32_t>(state.range(0));
  const bool paired = state.range(1) != 0;
  KernelVoices kernel(voices);
  for (auto _ : state) {
    kernel.block(paired);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVoicesBlock * voices);
}
BENCHMARK(BM_IdealVoices)->ArgsProduct({{1, 4, 16, 64, 256}, {0, 1}});

// BM_Voices with its references in the same repetition, for the reason
// BM_SteadyAlongside gives: a stretch of blocks of every voice, then as many
// of the fair kernel in pairs and one frame per turn, and of its floor on the
// voices' own pins (KernelVoices::onPinsOf) in both forms, each on its own
// clock, in turn until the repetition ends. A stretch has at least 32 blocks of
// every voice: the first after a switch finds the other side's voices in the
// caches (with 64 voices and one block a stretch, the voices read 1.24 x
// their time in repetitions of their own, the kernel 1.09 x). The
// voices' time is the figure; the counters give the kernels' per block of
// every voice over the same repetition.
void BM_VoicesAlongside(benchmark::State& state) {
  const int32_t voices = static_cast<int32_t>(state.range(0));
  const int32_t rounds = std::max(32, 256 / voices);
  SamplerRig rig(voices, kVoicesBlock);
  if (rig.ok()) rig.recordFullTake();
  if (!rig.ok() || !rig.startPlaying(spreadPitches(voices))) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  KernelVoices kernel(voices);
  kernel.onPinsOf(rig);
  double seconds[4] = {0.0, 0.0, 0.0, 0.0};
  int64_t stretches = 0;
  int64_t unsteady = 0;
  runBreakingEvery(
      state, rounds,
      [&rig, voices] {
        for (int32_t v = 0; v < voices; ++v) rig.processDirect(v);
        benchmark::ClobberMemory();
      },
      [&] {
        for (int32_t paired = 0; paired < 2; ++paired) {
          seconds[paired] += secondsOf(rounds, [&kernel, paired] {
            kernel.block(paired != 0);
            benchmark::ClobberMemory();
          });
          seconds[2 + paired] += secondsOf(rounds, [&kernel, &unsteady, paired] {
            unsteady += kernel.floorBlock(paired != 0);
            benchmark::ClobberMemory();
          });
        }
        ++stretches;
        return true;
      });
  if (unsteady != 0) {
    state.SkipWithError("the steady test's floor finds the voices' pins unsteady");
    return;
  }
  const double blocks = static_cast<double>(std::max<int64_t>(stretches, 1) * rounds);
  state.counters["kernel_single_ns"] = seconds[0] * 1e9 / blocks;
  state.counters["kernel_pairs_ns"] = seconds[1] * 1e9 / blocks;
  state.counters["floor_single_ns"] = seconds[2] * 1e9 / blocks;
  state.counters["floor_pairs_ns"] = seconds[3] * 1e9 / blocks;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVoicesBlock * voices);
}
BENCHMARK(BM_VoicesAlongside)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Arg(256)->UseManualTime();

// A host of the bare minimum for the memory figure: it answers what the
// sampler asks while it opens and takes its events, and allocates nothing
// itself, so every byte the heap gains meanwhile is the plug-in's.
namespace minimal {

using namespace tamsorel::se1;

Descriptor* g_firstClone = nullptr;

intptr_t callback(Descriptor*, int32_t opcode, int32_t, int32_t, void* ptr, float) {
  switch (opcode) {
    case HC_FIRST_CLONE:
      if (ptr != nullptr) *static_cast<Descriptor**>(ptr) = g_firstClone;
      return reinterpret_cast<intptr_t>(g_firstClone);
    case HC_PIN_COUNT:
      return 28;
    default:
      return 0;
  }
}

// What a host sends a fresh voice: every list and parameter pin's default.
void queueDefaults(Descriptor* d) {
  struct Default {
    int32_t pin;
    int32_t value;
  };
  float maxMs = 15000.0f, releaseMs = 5000.0f;
  int32_t maxBits = 0, releaseBits = 0;
  std::memcpy(&maxBits, &maxMs, sizeof maxBits);
  std::memcpy(&releaseBits, &releaseMs, sizeof releaseBits);
  const Default defaults[] = {{25, maxBits}, {26, releaseBits}, {27, 0}, {5, 1},  {11, 0},
                              {13, 0},       {14, 0},           {15, 0}, {16, 0}, {17, 1},
                              {18, 4},       {19, 1}};
  for (const Default& item : defaults) {
    HostEvent event{0, EK_PIN_STATUS, ST_ONE_CHANGE, item.value, item.pin};
    d->dispatcher(d, MD_ADD_EVENT, 0, 0, &event, 0.0f);
  }
}

Descriptor* openVoice(MainEntry main) {
  Descriptor* d = main(&callback);
  if (d == nullptr) return nullptr;
  d->dispatcher(d, MD_SET_SAMPLE_RATE, 0, 0, nullptr, kSampleRate);
  d->dispatcher(d, MD_SET_BUFFER_SIZE, 0, 256, nullptr, 0.0f);
  d->dispatcher(d, MD_OPEN, 0, 0, nullptr, 0.0f);
  queueDefaults(d);
  // No pin buffers are bound, so the block only delivers the events.
  d->process(d, 0, 256);
  return d;
}

}  // namespace minimal

void BM_CloneMemory(benchmark::State& state) {
  tamsorel::PluginLibrary library;
  if (!library.load(pluginFile("TamsorelII"))) {
    state.SkipWithError(library.error().c_str());
    return;
  }
  auto main = library.entry<tamsorel::se1::MainEntry>("main");
  double perClone = 0.0;
  for (auto _ : state) {
    std::vector<tamsorel::se1::Descriptor*> voices;
    voices.reserve(kClones);
    minimal::g_firstClone = nullptr;
    tamsorel::se1::Descriptor* owner = main(&minimal::callback);
    minimal::g_firstClone = owner;
    // The owner opens first and holds the buffers; only clones are counted.
    owner->dispatcher(owner, tamsorel::se1::MD_SET_SAMPLE_RATE, 0, 0, nullptr, kSampleRate);
    owner->dispatcher(owner, tamsorel::se1::MD_SET_BUFFER_SIZE, 0, 256, nullptr, 0.0f);
    owner->dispatcher(owner, tamsorel::se1::MD_OPEN, 0, 0, nullptr, 0.0f);
    minimal::queueDefaults(owner);
    owner->process(owner, 0, 256);

    const int64_t before = heapBytesInUse();
    for (int32_t v = 1; v < kClones; ++v) voices.push_back(minimal::openVoice(main));
    const int64_t after = heapBytesInUse();
    perClone = static_cast<double>(after - before) / (kClones - 1);

    for (tamsorel::se1::Descriptor* d : voices) {
      if (d != nullptr) d->dispatcher(d, tamsorel::se1::MD_CLOSE, 0, 0, nullptr, 0.0f);
    }
    owner->dispatcher(owner, tamsorel::se1::MD_CLOSE, 0, 0, nullptr, 0.0f);
  }
  state.counters["bytes_per_clone"] = perClone;
}
BENCHMARK(BM_CloneMemory)->Iterations(1);

}  // namespace
}  // namespace bench
