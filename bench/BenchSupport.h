// Shared pieces of the benchmarks: where the plug-ins are, the sampler's pin
// numbers, a sampler set up through the host library with a full recording
// to play, scratch files, and heap accounting.
//
// Every benchmark here runs on the thread Google Benchmark gives it, which
// plays the host's audio thread for the plug-ins.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PluginLibrary.h"
#include "se1/Se1Host.h"

namespace bench {

// Sample rate and recording room of every engine figure: 15 s at 44.1 kHz,
// the sampler's default "Max Sample ms".
constexpr float kSampleRate = 44100.0f;
constexpr int32_t kRecordingFrames = 661500;

// The sampler's pins, by index.
namespace pin {
constexpr int32_t LeftIn = 0, RightIn = 1, Pitch = 2, Gate = 3, Record = 4, Loop = 5,
                  StartPoint = 6, LoopPoint = 7, EndPoint = 8, ReadPos = 9, Crossfade = 10,
                  FileName = 12, Edit = 13, Save = 14, Reload = 15, RecMode = 16, AutoRec = 17,
                  LeftOut = 20, RightOut = 21, Sync = 22, ReadPosOut = 23, SamplesOut = 24,
                  MaxSampleMs = 25, ReleaseMs = 26;
}  // namespace pin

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
  // Gate up on every voice with its own Pitch/Speed, Loop On over the whole
  // recording without crossfade; runs `settleBlocks` blocks through the host
  // so every voice has restarted and reached its steady loop. False (with
  // error() set) when the owner does not show a full recording or a voice
  // is silent.
  bool startPlaying(const std::vector<float>& pitchPerVoice, int32_t settleBlocks = 4);
  // Gate down, Record 0: the owner goes idle and then to sleep.
  void stopAll(int32_t blocks);

  // One block of one voice straight through the process entry.
  void processDirect(int32_t voice) {
    m_descriptors[static_cast<size_t>(voice)]->process(m_descriptors[static_cast<size_t>(voice)], 0,
                                                       m_blockSize);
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
};

// A folder for this process's files, removed at exit.
const std::string& scratchFolder();

// Bytes the C heap has handed out and not yet taken back (glibc's count,
// which covers operator new as well).
int64_t heapBytesInUse();

// Minor page faults of the calling thread so far.
int64_t minorFaultsOfThisThread();

}  // namespace bench
