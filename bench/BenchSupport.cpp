#include "BenchSupport.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace bench {

std::string pluginFile(const char* name) { return tamsorel::pluginPath(TAMSOREL_PLUGIN_DIR, name); }

void fillSignal(float* left, float* right, int32_t frames, uint32_t firstFrame) {
  // A small linear congruential generator keyed on the frame number, so any
  // stretch of the signal comes out the same whichever block asks for it.
  for (int32_t i = 0; i < frames; ++i) {
    const uint32_t t = firstFrame + static_cast<uint32_t>(i);
    const uint32_t noise = t * 1664525u + 1013904223u;
    const double x = static_cast<double>(t) / kSampleRate;
    const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.05;
    left[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 220.0 * x) + 0.3 * std::sin(2 * M_PI * 331.0 * x) + n);
    right[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 277.0 * x) + 0.3 * std::sin(2 * M_PI * 415.0 * x) - n);
  }
}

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
  // folder of our own, so no stray file is ever loaded.
  m_folder = scratchFolder() + "/rig";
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
  for (int32_t v = 0; v < voices; ++v) m_descriptors.push_back(m_host->descriptor(v));
  // Defaults arrive as events; one block delivers them.
  m_host->process(blockSize);
}

SamplerRig::~SamplerRig() {
  if (m_host) m_host->closeAll();
}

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
  for (int32_t done = 0; done <= kRecordingFrames; done += m_blockSize) {
    fillSignal(left, right, m_blockSize, frame);
    for (int32_t i = 0; i < m_blockSize; ++i) record[i] = done + i < kRecordingFrames ? 1.0f : 0.0f;
    frame += static_cast<uint32_t>(m_blockSize);
    m_host->process(m_blockSize);
  }
  m_host->fillPin(0, pin::Record, 0.0f);
  m_host->process(m_blockSize);
}

bool SamplerRig::startPlaying(const std::vector<float>& pitchPerVoice, int32_t settleBlocks) {
  using tamsorel::Se1Host;
  queueList(Se1Host::kAllVoices, pin::Loop, 1);
  m_host->fillPin(Se1Host::kAllVoices, pin::Record, 0.0f);
  m_host->fillPin(Se1Host::kAllVoices, pin::StartPoint, 0.0f);
  m_host->fillPin(Se1Host::kAllVoices, pin::LoopPoint, 0.0f);
  m_host->fillPin(Se1Host::kAllVoices, pin::EndPoint, 1.0f);
  m_host->fillPin(Se1Host::kAllVoices, pin::Crossfade, 0.0f);
  for (int32_t v = 0; v < m_voices; ++v) {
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
    for (int32_t i = 0; i < m_blockSize; ++i) heard = heard || out[i] != 0.0f;
    if (!heard) {
      m_error = "voice " + std::to_string(v) + " plays nothing";
      return false;
    }
  }
  return true;
}

void SamplerRig::stopAll(int32_t blocks) {
  m_host->fillPin(tamsorel::Se1Host::kAllVoices, pin::Gate, 0.0f);
  m_host->fillPin(tamsorel::Se1Host::kAllVoices, pin::Record, 0.0f);
  for (int32_t b = 0; b < blocks; ++b) m_host->process(m_blockSize);
}

namespace {

struct ScratchFolder {
  std::string path;
  ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tamsorel-bench-" +
           std::to_string(static_cast<long long>(getpid()));
    std::filesystem::create_directories(path);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::string& scratchFolder() {
  static ScratchFolder folder;
  return folder.path;
}

int64_t heapBytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks) + static_cast<int64_t>(info.hblkhd);
}

int64_t minorFaultsOfThisThread() {
  struct rusage usage {};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<int64_t>(usage.ru_minflt);
}

}  // namespace bench
