/*
 * Sets up and drives a sampler plug-in for benchmarks, with the test signal, files and memory
 * counts they need. A rig loads the library, creates and opens its voices, then gets a recording
 * by recordFullTake or loadRecording before startPlaying raises Gate and checks the result. Set-up
 * goes through the host's process call, while timed loops use processDirect on descriptors cached
 * at construction. Both work on the same pin buffers, so a value filled once holds for later
 * blocks. Failures are kept as text in the rig, to be checked before playing.
 */
#include "BenchSupport.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <malloc.h>
#include <process.h>
#include <windows.h>
#else
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "files/WavFile.h"

namespace bench {

// One octave per 0.1 of pitch, centred on 0.5: 0.5 gives 2^0 = 1, 0.6 gives 2, and 0.52 gives
// 2^0.2, about 1.149.
double rateOfPitch(float pitch) { return std::exp2(10.0 * pitch - 5.0); }

void countFrames(benchmark::State& state, int64_t framesPerIteration) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * framesPerIteration);
  state.counters["frames_per_block"] = static_cast<double>(framesPerIteration);
}

// The first jump happens before the clock starts and is not counted; the counter holds only the
// breaks. The playhead is looked at after a whole block, so it can pass high by up to one block's
// travel before it is sent back.
void runHeld(benchmark::State& state, SamplerRig& rig, double low, double high) {
  int64_t jumps = 0;
  rig.jumpTo(low);
  runInStretches(
      state,
      [&rig, high] {
        rig.processDirect(0);
        benchmark::ClobberMemory();
        return rig.position() > high;
      },
      [&rig, &jumps, low] {
        rig.jumpTo(low);
        ++jumps;
        return true;
      });
  state.counters["jumps"] = static_cast<double>(jumps);
}

bool writeMonoWav(const std::string& path, const float* values, int32_t frames) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const uint32_t dataBytes = static_cast<uint32_t>(frames) * 2u;
  unsigned char header[44];
  auto put32 = [&header](int at, uint32_t v) {
    // Lowest byte first whatever the machine's order: 44100 is 0xAC44 and is stored as 44 AC 00
    // 00.
    for (int k = 0; k < 4; ++k) header[at + k] = static_cast<unsigned char>(v >> (8 * k));
  };
  auto put16 = [&header](int at, uint32_t v) {
    header[at] = static_cast<unsigned char>(v);
    header[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  std::memcpy(header, "RIFF", 4);
  // A RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 of header plus the data. For 661500
  // frames that is 36 + 1323000 = 1323036.
  put32(4, 36 + dataBytes);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);       // PCM
  put16(22, 1);       // one channel
  put32(24, 44100);   // frames per second
  put32(28, 88200);   // bytes per second
  put16(32, 2);       // bytes per frame
  put16(34, 16);      // bits
  std::memcpy(header + 36, "data", 4);
  put32(40, dataBytes);
  bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header;
  // Both targets are little-endian, as the file is.
  std::vector<int16_t> pcm(static_cast<size_t>(frames));
  // Expects values within -1..1, since nothing clamps them before the narrowing to 16 bits. Full
  // scale 1.0 becomes 32767.
  for (int32_t i = 0; i < frames; ++i) pcm[static_cast<size_t>(i)] = static_cast<int16_t>(std::lrint(values[i] * 32767.0f));
  ok = ok && std::fwrite(pcm.data(), 2, pcm.size(), file) == pcm.size();
  // fclose comes first in the expression so the file is closed even after a failed write; its own
  // result counts because buffered bytes may only reach the disk here.
  return std::fclose(file) == 0 && ok;
}

std::string pluginFile(const char* name) { return tamsorel::pluginPath(TAMSOREL_PLUGIN_DIR, name); }

void fillSignal(float* left, float* right, int32_t frames, uint32_t firstFrame) {
  // A small linear congruential generator keyed on the frame number, so any
  // stretch of the signal comes out the same whichever block asks for it.
  for (int32_t i = 0; i < frames; ++i) {
    const uint32_t t = firstFrame + static_cast<uint32_t>(i);
    // Unsigned arithmetic wraps at 2^32, which the generator relies on.
    const uint32_t noise = t * 1664525u + 1013904223u;
    const double x = static_cast<double>(t) / kSampleRate;
    // The top 24 bits divided by 2^24 give 0 up to just under 1, so n stays within -0.025..0.025.
    // With partials of 0.5 and 0.3 the peak is at most 0.825.
    const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.05;
    left[i] = static_cast<float>(0.5 * std::sin(2 * kPi * 220.0 * x) + 0.3 * std::sin(2 * kPi * 331.0 * x) + n);
    right[i] = static_cast<float>(0.5 * std::sin(2 * kPi * 277.0 * x) + 0.3 * std::sin(2 * kPi * 415.0 * x) - n);
  }
}

// A failure leaves the rest of the set-up undone, so ok() has to be checked first. If the library
// did not load, m_host stays null and no method that reaches the host may be called.
SamplerRig::SamplerRig(int32_t voices, int32_t blockSize) : m_voices(voices), m_blockSize(blockSize) {
  if (!m_library.load(pluginFile("TamsorelII"))) {
    m_error = m_library.error();
    return;
  }
  m_host = std::make_unique<tamsorel::Se1Host>(m_library);
  m_host->setSampleRate(kSampleRate);
  m_host->setBlockSize(blockSize);
  m_host->setLogCalls(false);
  // Relative file names (the File Name default) resolve into an empty
  // folder of this rig's own, so no stray file is ever loaded: a rig that
  // saved under the default name would otherwise have every later rig's
  // owner load that file as it opens (and, with Edit Off, never play a
  // steady block).
  static int32_t rigs = 0;
  m_folder = scratchFolder() + "/rig" + std::to_string(++rigs);
  std::filesystem::create_directories(m_folder);
  m_host->setBaseFolder(m_folder);
  if (!m_host->create(voices)) {
    m_error = m_host->error();
    return;
  }
  m_host->setFirstClone(0);
  if (!m_host->openAll()) {
    m_error = "a voice did not open";
    return;
  }
  // Kept so that processDirect can reach a voice without asking the host each time.
  for (int32_t v = 0; v < voices; ++v) m_descriptors.push_back(m_host->descriptor(v));
  // Defaults arrive as events; one block delivers them.
  m_host->process(blockSize);
}

// The voices are closed while the library is still loaded. Members then go in reverse order of
// declaration, the host before the library it was built on.
SamplerRig::~SamplerRig() {
  if (m_host) m_host->closeAll();
}

// Only queues the event at the voice's present clock; no block runs here, so a later process call
// has to deliver it.
void SamplerRig::queueList(int32_t voice, int32_t index, int32_t item) {
  m_host->queueList(voice, index, item, m_host->clock(voice));
}

void SamplerRig::recordFullTake() {
  queueList(tamsorel::Se1Host::kAllVoices, pin::AutoRec, 0);
  queueList(tamsorel::Se1Host::kAllVoices, pin::RecMode, 0);
  m_host->fillPin(tamsorel::Se1Host::kAllVoices, pin::Gate, 0.0f);
  float* left = pinBuffer(0, pin::LeftIn);
  float* right = pinBuffer(0, pin::RightIn);
  float* record = pinBuffer(0, pin::Record);
  // Record exactly the room: the frame after the last one ends the take
  // (Record still up there would start the next take at once).
  uint32_t frame = 0;
  // The <= matters when the block size divides the room: with 300 frames, 2205 blocks fill it
  // exactly and one more block of zeros ends the take. With 256 frames, block 2584 carries 252
  // ones and then 4 zeros.
  for (int32_t done = 0; done <= kRecordingFrames; done += m_blockSize) {
    fillSignal(left, right, m_blockSize, frame);
    for (int32_t i = 0; i < m_blockSize; ++i) record[i] = done + i < kRecordingFrames ? 1.0f : 0.0f;
    frame += static_cast<uint32_t>(m_blockSize);
    m_host->process(m_blockSize);
  }
  m_host->fillPin(0, pin::Record, 0.0f);
  m_host->process(m_blockSize);
}

bool SamplerRig::loadRecording(int32_t channels, bool editOn) {
  std::vector<float> left(kRecordingFrames), right(kRecordingFrames);
  // Written in 15 pieces of 44100 frames; they join without a seam because the signal depends on
  // the frame number alone.
  for (int32_t done = 0; done < kRecordingFrames; done += 44100) {
    fillSignal(left.data() + done, right.data() + done, std::min(44100, kRecordingFrames - done),
               static_cast<uint32_t>(done));
  }
  const std::string name = channels == 1 ? "mono.wav" : "stereo.wav";
  bool written = false;
  if (channels == 1) {
    written = writeMonoWav(m_folder + "/" + name, left.data(), kRecordingFrames);
  } else {
    // With the sampler's own points: start 0, loop 0, end at the length.
    const std::string path = m_folder + "/" + name;
    WavFile file(44100, path.c_str());
    file.setLoopEndFrame(kRecordingFrames);
    // finishWriting runs only if every frame was taken, and both must succeed.
    written = file.writeFrames(left.data(), right.data(), kRecordingFrames) == kRecordingFrames &&
              file.finishWriting();
  }
  if (!written) {
    m_error = "cannot write the file " + name;
    return false;
  }
  // With editOn false nothing is queued, so the pin keeps the value it already had.
  if (editOn) queueList(0, pin::Edit, 1);
  m_host->queueText(0, pin::FileName, name, m_host->clock(0));
  m_host->fillPin(0, pin::Gate, 0.0f);
  // The pin shows frames divided by 10000: 661500 reads as 66.15. The tolerance of 0.01 is thus
  // 100 frames.
  const float expected = static_cast<float>(kRecordingFrames * 0.0001);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Blocks keep running while waiting, since they deliver the queued name and refresh the pin. The
  // limit is real time, not a number of blocks.
  while (std::fabs(pinBuffer(0, pin::SamplesOut)[m_blockSize - 1] - expected) > 0.01f) {
    if (std::chrono::steady_clock::now() > giveUp) {
      m_error = "the file " + name + " did not load";
      return false;
    }
    m_host->process(m_blockSize);
  }
  return true;
}

// Uses the points of the last startPlaying, which must span a region that is not empty. With the
// default points the length is 661500, so frame 330750 becomes 0.5.
void SamplerRig::jumpTo(double frame) {
  const double length = m_config.endFrame(kRecordingFrames) - m_config.startFrame(kRecordingFrames);
  float value = static_cast<float>(frame / length);
  // Read Pos acts when it changes.
  if (value == m_readPos) value = std::nextafter(value, 2.0f);
  m_readPos = value;
  float* readPos = pinBuffer(0, pin::ReadPos);
  // The whole buffer gets the value, so the pin is constant within this block and the ones after
  // it.
  for (int32_t i = 0; i < m_blockSize; ++i) readPos[i] = value;
  processDirect(0);
}

bool SamplerRig::startPlaying(const std::vector<float>& pitchPerVoice, const PlayConfig& config,
                              int32_t settleBlocks) {
  using tamsorel::Se1Host;
  m_config = config;
  queueList(Se1Host::kAllVoices, pin::Loop, config.loop);
  m_host->fillPin(Se1Host::kAllVoices, pin::Record, 0.0f);
  m_host->fillPin(Se1Host::kAllVoices, pin::StartPoint, config.startPoint);
  m_host->fillPin(Se1Host::kAllVoices, pin::LoopPoint, config.loopPoint);
  m_host->fillPin(Se1Host::kAllVoices, pin::EndPoint, config.endPoint);
  m_host->fillPin(Se1Host::kAllVoices, pin::Crossfade, config.crossfade);
  // Repeats the value jumpTo last used, so the pin and m_readPos agree and the next jump compares
  // against what the voice really has.
  m_host->fillPin(Se1Host::kAllVoices, pin::ReadPos, m_readPos);
  for (int32_t v = 0; v < m_voices; ++v) {
    // A list shorter than the voices is reused from its start: with 2 pitches, voice 2 gets the
    // first again. An empty list means 0.5, the recorded speed.
    const float pitch = pitchPerVoice.empty() ? 0.5f : pitchPerVoice[static_cast<size_t>(v) % pitchPerVoice.size()];
    m_host->fillPin(v, pin::Pitch, pitch);
    m_host->fillPin(v, pin::LeftIn, 0.0f);
    m_host->fillPin(v, pin::RightIn, 0.0f);
  }
  m_host->fillPin(Se1Host::kAllVoices, pin::Gate, 1.0f);
  for (int32_t b = 0; b < settleBlocks; ++b) m_host->process(m_blockSize);

  // The restart shows the length; a recording that did not fill the room,
  // or a voice that is silent, would make every figure meaningless.
  const float shown = pinBuffer(0, pin::SamplesOut)[m_blockSize - 1];
  const float expected = static_cast<float>(kRecordingFrames * 0.0001);
  if (std::fabs(shown - expected) > 0.01f) {
    m_error = "the owner shows " + std::to_string(shown) + " thousand frames recorded";
    return false;
  }
  for (int32_t v = 0; v < m_voices; ++v) {
    const float* out = pinBuffer(v, pin::LeftOut);
    bool heard = false;
    // One non-zero sample in the left output of the last settling block is enough.
    for (int32_t i = 0; i < m_blockSize; ++i) heard = heard || out[i] != 0.0f;
    if (!heard) {
      m_error = "voice " + std::to_string(v) + " plays nothing";
      return false;
    }
  }
  return true;
}

// The caller's block count decides how far the voices get in winding down; points and Read Pos are
// left as they were.
void SamplerRig::stopAll(int32_t blocks) {
  m_host->fillPin(tamsorel::Se1Host::kAllVoices, pin::Gate, 0.0f);
  m_host->fillPin(tamsorel::Se1Host::kAllVoices, pin::Record, 0.0f);
  for (int32_t b = 0; b < blocks; ++b) m_host->process(m_blockSize);
}

namespace {

// Ties the folder to an object's lifetime; the process id in the name keeps runs at the same time
// apart.
struct ScratchFolder {
  std::string path;
  ScratchFolder() {
#ifdef _WIN32
    const long long id = _getpid();
#else
    const long long id = getpid();
#endif
    path = (std::filesystem::temp_directory_path() / ("tamsorel-bench-" + std::to_string(id))).string();
    std::filesystem::create_directories(path);
  }
  ~ScratchFolder() {
    // Taking an error code instead of throwing matters in a destructor: a file that cannot be
    // removed must not end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::string& scratchFolder() {
  // Made on the first call and destroyed at normal exit, so every rig folder inside goes with it.
  static ScratchFolder folder;
  return folder.path;
}

#ifdef _WIN32

int64_t heapBytesInUse() {
  int64_t used = 0;
  // A zeroed entry makes the walk start at the first heap block; each call then moves it on by
  // one.
  _HEAPINFO entry{};
  while (_heapwalk(&entry) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) used += static_cast<int64_t>(entry._size);
  }
  return used;
}

int64_t minorFaultsOfProcess() { return -1; }

void* freshPages(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE); }

// MEM_RELEASE demands a size of 0 and the exact address VirtualAlloc returned, and gives back the
// whole reservation.
void releasePages(void* pages, size_t) { VirtualFree(pages, 0, MEM_RELEASE); }

#else

int64_t heapBytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  // Large allocations get mappings of their own outside the arenas, so the two figures have to be
  // added.
  return static_cast<int64_t>(info.uordblks) + static_cast<int64_t>(info.hblkhd);
}

int64_t minorFaultsOfProcess() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  // A running total since the process began; take the difference of two readings to measure a
  // piece of work.
  return static_cast<int64_t>(usage.ru_minflt);
}

void* freshPages(size_t bytes) {
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure with MAP_FAILED, not null; converting it gives callers the same null test
  // on both platforms.
  return pages == MAP_FAILED ? nullptr : pages;
}

// Here the size does matter: it must be the one given to freshPages, or part of the mapping stays.
void releasePages(void* pages, size_t bytes) { munmap(pages, bytes); }

#endif

}  // namespace bench
