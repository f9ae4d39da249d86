// Shared pieces of the benchmarks: where the plug-ins are, the sampler's pin
// numbers, a sampler set up through the host library with a full recording
// to play, scratch files, and heap accounting.
//
// Every benchmark here runs on the thread Google Benchmark gives it, which
// plays the host's audio thread for the plug-ins.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "PluginLibrary.h"
#include "se1/Se1Host.h"

namespace bench {

// Sample rate and recording room of every engine figure: 15 s at 44.1 kHz,
// the sampler's default "Max Sample ms".
constexpr float kSampleRate = 44100.0f;
constexpr int32_t kRecordingFrames = 661500;
constexpr double kPi = 3.14159265358979323846;

// Pitch/Speed of the playing figures: 5.2 V, a rate of about 1.15, so the
// playhead sits between frames and every read interpolates.
constexpr float kSteadyPitch = 0.52f;
// The rate that pitch plays at.
double rateOfPitch(float pitch);

// The sampler's pins, by index.
namespace pin {
constexpr int32_t LeftIn = 0, RightIn = 1, Pitch = 2, Gate = 3, Record = 4, Loop = 5,
                  StartPoint = 6, LoopPoint = 7, EndPoint = 8, ReadPos = 9, Crossfade = 10,
                  FileName = 12, Edit = 13, Save = 14, Reload = 15, RecMode = 16, AutoRec = 17,
                  LeftOut = 20, RightOut = 21, Sync = 22, ReadPosOut = 23, SamplesOut = 24,
                  MaxSampleMs = 25, ReleaseMs = 26;
}  // namespace pin

// How the voices play: the Loop list and the point and crossfade pins
// (1.0 = 10 V). The default is the loop over the whole recording without a
// crossfade; pinDefaults() is what a fresh sampler has (Loop Point 2 V,
// Crossfade 2 V, relative).
struct PlayConfig {
  int32_t loop = 1;  // Off 0, On 1, Alternating 2
  float startPoint = 0.0f;
  float loopPoint = 0.0f;
  float endPoint = 1.0f;
  float crossfade = 0.0f;

  static PlayConfig pinDefaults() { return PlayConfig{1, 0.0f, 0.2f, 1.0f, 0.2f}; }
  static PlayConfig wholeLoop() { return PlayConfig{}; }

  // Where the region lies in a recording of `frames` frames, before the
  // restart moves the points onto zero crossings (a few frames at most with
  // the test signal).
  double loopFrame(int32_t frames) const { return loopPoint * (frames + 1.0); }
  double endFrame(int32_t frames) const { return endPoint * (frames + 1.0) - 1.0; }
  double startFrame(int32_t frames) const { return startPoint * (frames + 1.0); }
  double fadeLength(int32_t frames) const { return (loopFrame(frames) - startFrame(frames) + 1.0) * crossfade; }
  double fadeStart(int32_t frames) const { return endFrame(frames) - fadeLength(frames); }
};

std::string pluginFile(const char* name);

// A reproducible stereo test signal: a few partials and a little noise,
// within -0.9..0.9, never silent for long (so AutoRec and zero crossings
// behave as with music).
void fillSignal(float* left, float* right, int32_t frames, uint32_t firstFrame);

// One placed sampler with `voices` clones (voice 0 the owner) at one block
// size, made through Se1Host. The timed loops call the descriptor's process
// entry themselves (processDirect): the host library's process() takes locks
// and rebinds every signal pin per call, which would weigh on a 64-frame
// block more than the plug-in does.
class SamplerRig {
 public:
  SamplerRig(int32_t voices, int32_t blockSize);
  ~SamplerRig();

  bool ok() const { return m_error.empty(); }
  const std::string& error() const { return m_error; }
  tamsorel::Se1Host& host() { return *m_host; }
  int32_t blockSize() const { return m_blockSize; }
  int32_t voices() const { return m_voices; }

  // Owner: one Replace take with AutoRec Off that fills the whole recording
  // room with the test signal, then Record back to 0.
  void recordFullTake();
  // Owner: loads a file of kRecordingFrames frames of the test signal by
  // name: one channel (the left; the mono read routine plays it) or two
  // (with the points start 0, loop 0, end at the length in its sampler
  // chunk). With Edit On the point pins set the region; with Edit Off, the
  // pin's default, the file's points stand. False (with error() set) when
  // the length does not show.
  bool loadRecording(int32_t channels, bool editOn);
  // Gate up on every voice with its own Pitch/Speed, the loop mode and
  // points of `config`; runs `settleBlocks` blocks through the host so every
  // voice has restarted and reached its steady loop. False (with error()
  // set) when the owner does not show a full recording or a voice is
  // silent.
  bool startPlaying(const std::vector<float>& pitchPerVoice, const PlayConfig& config = PlayConfig{},
                    int32_t settleBlocks = 4);

  // Voice 0's playhead, in frames, after its last block (from Read Pos).
  double position() const {
    return m_host->pinBuffer(0, pin::ReadPosOut)[m_blockSize - 1] * 10000.0;
  }
  // Moves voice 0's playhead to `frame` by a change of Read Pos: one full
  // block straight through the process entry; the new Read Pos stays, so
  // the blocks after it are steady again.
  void jumpTo(double frame);
  // Gate down, Record 0: the owner goes idle and then to sleep.
  void stopAll(int32_t blocks);

  // One block of one voice straight through the process entry.
  void processDirect(int32_t voice) {
    m_descriptors[static_cast<size_t>(voice)]->process(m_descriptors[static_cast<size_t>(voice)], 0,
                                                       m_blockSize);
  }
  // Part of a block, `frames` frames from `offset` on.
  void processDirect(int32_t voice, int32_t offset, int32_t frames) {
    m_descriptors[static_cast<size_t>(voice)]->process(m_descriptors[static_cast<size_t>(voice)], offset, frames);
  }
  float* pinBuffer(int32_t voice, int32_t index) { return m_host->pinBuffer(voice, index); }
  // Mirrors a pin-change event at the voice's clock and one block through the host.
  void queueList(int32_t voice, int32_t index, int32_t item);

 private:
  tamsorel::PluginLibrary m_library;
  std::unique_ptr<tamsorel::Se1Host> m_host;
  std::vector<tamsorel::se1::Descriptor*> m_descriptors;
  std::string m_error;
  std::string m_folder;
  int32_t m_voices;
  int32_t m_blockSize;
  PlayConfig m_config;
  float m_readPos = 0.5f;
};

// The state's loop timed in stretches, with a clock read at the breaks
// between them alone: every iteration runs `timed()`, which tells whether a
// break is due; `untimed()` then runs off the clock and tells whether to go
// on (false ends the loop, after a SkipWithError). Under wine one
// PauseTiming/ResumeTiming pair takes tens of microseconds and part of it
// lands on the clock, so a figure with breaks read slower than the same work
// without them. The benchmark must be registered with UseManualTime().
template <class Timed, class Untimed>
void runInStretches(benchmark::State& state, Timed timed, Untimed untimed) {
  using Clock = std::chrono::steady_clock;
  const auto lap = [&state](Clock::time_point since) {
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - since).count());
  };
  Clock::time_point stretchStart = Clock::now();
  for (auto _ : state) {
    if (timed()) {
      lap(stretchStart);
      if (!untimed()) return;
      stretchStart = Clock::now();
    }
  }
  // Manual times are summed over the run, so the last stretch counts too.
  lap(stretchStart);
}

// Seconds that `count` calls of `block()` take, on a clock of their own: a
// reference's stretch, run off the figure's clock beside it.
template <class Block>
double secondsOf(int32_t count, Block block) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (int32_t k = 0; k < count; ++k) block();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The timed body of most single-voice figures: one block of voice 0 through
// its process entry, its outputs taken as used.
inline auto voiceZeroBlock(SamplerRig& rig) {
  return [&rig] {
    rig.processDirect(0);
    benchmark::ClobberMemory();
  };
}

// runInStretches with a break after every `iterations` of `timed()`.
template <class Timed, class Untimed>
void runBreakingEvery(benchmark::State& state, int32_t iterations, Timed timed, Untimed untimed) {
  int32_t left = iterations;
  runInStretches(
      state,
      [&timed, &left] {
        timed();
        return --left == 0;
      },
      [&untimed, &left, iterations] {
        left = iterations;
        return untimed();
      });
}

// The timed loop of a single-voice engine figure that keeps the playhead in
// [low, high] as it moves forwards: when a block leaves it past `high`, the
// clock stops, the playhead jumps back to `low`, and the clock goes on. Jumps
// are rare (every few dozen blocks at least), so the figure is the steady
// blocks inside the stretch; an alternating loop never gets to turn. The
// benchmark must be registered with UseManualTime().
void runHeld(benchmark::State& state, SamplerRig& rig, double low, double high);

// Frames per iteration and per block, as items.
void countFrames(benchmark::State& state, int64_t framesPerIteration);

// A one-channel 16-bit WAV file of `frames` values, plain (no sampler
// chunk).
bool writeMonoWav(const std::string& path, const float* values, int32_t frames);

// A folder for this process's files, removed at exit.
const std::string& scratchFolder();

// Bytes the C heap has handed out and not yet taken back (glibc's count,
// or a walk of the C runtime's heap on Windows; both cover operator new).
int64_t heapBytesInUse();

// Page faults of the whole process so far that needed no disk (Linux); -1
// where the system does not count them for us (Windows under wine).
int64_t minorFaultsOfProcess();

// Memory that is certainly fresh, straight from the system (mmap,
// VirtualAlloc), for the first-touch floor; and its release.
void* freshPages(size_t bytes);
void releasePages(void* pages, size_t bytes);

}  // namespace bench
