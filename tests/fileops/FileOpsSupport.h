#pragma once
// Helpers for the sample-file tests: WAV files assembled byte by byte (so a
// test never depends on the reader it checks), scratch folders, and the
// built sampler plug-in driven through the host library, with a way to wait
// for the file threads a block started.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "PluginLibrary.h"
#include "render/ThreadWatch.h"
#include "se1/Se1Host.h"

namespace fileops {

namespace fs = std::filesystem;
namespace se1 = tamsorel::se1;

// Pins of the sampler.
enum Pin : int32_t {
  kLeftIn = 0,
  kRightIn = 1,
  kPitch = 2,
  kGate = 3,
  kRecord = 4,
  kLoop = 5,
  kStartPoint = 6,
  kLoopPoint = 7,
  kEndPoint = 8,
  kReadPos = 9,
  kCrossfade = 10,
  kFileName = 12,
  kEdit = 13,
  kSave = 14,
  kReload = 15,
  kRecMode = 16,
  kAutoRec = 17,
  kLeftOut = 20,
  kRightOut = 21,
  kSamplesOut = 24,
  kMaxSampleMs = 25,
};

constexpr int32_t kRate = 44100;
constexpr int32_t kBlock = 256;

// A folder of its own for one test, removed with everything in it. The
// process id keeps two suites running at once (two build trees sharing one
// wine prefix, say) out of each other's folders.
class Scratch {
 public:
  Scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
#ifdef _WIN32
    const int pid = _getpid();
#else
    const int pid = static_cast<int>(getpid());
#endif
    std::string name = std::string("tamsorel-fileops-") + std::to_string(pid) + "-" + info->test_suite_name() +
                       "-" + info->name();
    for (char& c : name)
      if (c == '/' || c == '\\') c = '_';
    m_path = fs::temp_directory_path() / name;
    fs::remove_all(m_path);
    fs::create_directories(m_path);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  std::string file(const std::string& name) const { return (m_path / name).string(); }
  std::string path() const { return m_path.string(); }

 private:
  fs::path m_path;
};

// 16-bit sample value of one channel at one frame.
using SampleValue = std::function<int16_t(int32_t frame, int32_t channel)>;

// +amplitude for 50 frames, -amplitude for the next 50, and so on: rising
// zero crossings for the point snaps, and every frame one of two values.
inline int16_t square(int32_t frame, int16_t amplitude) {
  return (frame / 50) % 2 == 0 ? amplitude : static_cast<int16_t>(-amplitude);
}

struct SamplerPoints {
  int32_t start;
  int32_t loop;
  int32_t end;
};

struct WavRecipe {
  int32_t channels = 2;
  int32_t frames = 0;
  SampleValue value;
  bool hasSamplerChunk = false;
  SamplerPoints points{0, 0, 0};
  uint32_t loopType = 0;
};

class Bytes {
 public:
  Bytes& u16(uint16_t v) {
    m_data.push_back(static_cast<uint8_t>(v & 0xFF));
    m_data.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  Bytes& u32(uint32_t v) { return u16(static_cast<uint16_t>(v & 0xFFFF)).u16(static_cast<uint16_t>(v >> 16)); }
  Bytes& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  Bytes& id(const char* four) {
    m_data.insert(m_data.end(), four, four + 4);
    return *this;
  }
  const std::vector<uint8_t>& data() const { return m_data; }
  size_t size() const { return m_data.size(); }

 private:
  std::vector<uint8_t> m_data;
};

// A RIFF WAVE file of 16-bit PCM: "fmt ", then "smpl" when asked for, then "data".
inline std::vector<uint8_t> wavBytes(const WavRecipe& recipe) {
  Bytes b;
  const uint32_t blockAlign = 2u * static_cast<uint32_t>(recipe.channels);
  const uint32_t dataBytes = blockAlign * static_cast<uint32_t>(recipe.frames);
  const uint32_t samplerBytes = recipe.hasSamplerChunk ? 8u + 64u : 0u;
  b.id("RIFF").u32(4u + 24u + samplerBytes + 8u + dataBytes).id("WAVE");
  b.id("fmt ").u32(16).u16(1).u16(static_cast<uint16_t>(recipe.channels)).u32(kRate);
  b.u32(kRate * blockAlign).u16(static_cast<uint16_t>(blockAlign)).u16(16);
  if (recipe.hasSamplerChunk) {
    b.id("smpl").u32(64);
    b.u32(0).u32(0).u32(1000000000u / kRate).u32(0).u32(0).u32(0).u32(0).u32(1).u32(4);
    b.u32(0).u32(recipe.loopType).i32(recipe.points.loop).i32(recipe.points.end).u32(0).u32(0);
    b.i32(recipe.points.start);
  }
  b.id("data").u32(dataBytes);
  for (int32_t k = 0; k < recipe.frames; ++k)
    for (int32_t c = 0; c < recipe.channels; ++c) b.u16(static_cast<uint16_t>(recipe.value(k, c)));
  return b.data();
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline void writeWav(const std::string& path, const WavRecipe& recipe) { writeFile(path, wavBytes(recipe)); }

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file this system saved: its layout is fixed, so fields sit at fixed offsets.
struct SavedFile {
  std::vector<uint8_t> bytes;

  explicit SavedFile(const std::string& path) : bytes(readFile(path)) {}
  uint32_t u32(size_t offset) const {
    uint32_t v = 0;
    if (offset + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + offset, 4);
    return v;
  }
  int32_t i32(size_t offset) const { return static_cast<int32_t>(u32(offset)); }
  int32_t frames() const { return bytes.size() < 116 ? -1 : static_cast<int32_t>((bytes.size() - 116) / 4); }
  SamplerPoints points() const { return {i32(104), i32(88), i32(92)}; }
  uint32_t loopType() const { return u32(84); }
  int16_t sample(int32_t frame, int32_t channel) const {
    int16_t v = 0;
    std::memcpy(&v, bytes.data() + 116 + 4 * frame + 2 * channel, 2);
    return v;
  }
};

inline bool operator==(const SamplerPoints& a, const SamplerPoints& b) {
  return a.start == b.start && a.loop == b.loop && a.end == b.end;
}
inline std::ostream& operator<<(std::ostream& out, const SamplerPoints& p) {
  return out << "{start " << p.start << ", loop " << p.loop << ", end " << p.end << "}";
}

// Frames of a saved file that differ from `expected` (at most the first few
// are named, so a failure reads well).
inline std::string framesDiffering(const SavedFile& file, int32_t frames, const SampleValue& expected) {
  std::string out;
  int32_t wrong = 0;
  for (int32_t k = 0; k < frames; ++k) {
    for (int32_t c = 0; c < 2; ++c) {
      if (file.sample(k, c) == expected(k, c)) continue;
      if (++wrong <= 5)
        out += "frame " + std::to_string(k) + " channel " + std::to_string(c) + ": " +
               std::to_string(file.sample(k, c)) + " instead of " + std::to_string(expected(k, c)) + "; ";
    }
  }
  if (wrong > 5) out += std::to_string(wrong) + " values in all";
  return out;
}

// How many files and folders `folder` holds.
inline size_t entriesIn(const std::string& folder) {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    (void)entry;
    ++count;
  }
  return count;
}

// The plug-in as a host drives it: voice 0 is the first clone (the owner).
class SamplerRig {
 public:
  explicit SamplerRig(const Scratch& scratch, int32_t voices = 1) {
    if (!m_library.load(tamsorel::pluginPath(TAMSOREL_PLUGIN_DIR, "TamsorelII"))) {
      ADD_FAILURE() << m_library.error();
      return;
    }
    m_host = std::make_unique<tamsorel::Se1Host>(m_library);
    m_host->setSampleRate(static_cast<float>(kRate));
    m_host->setBlockSize(kBlock);
    m_host->setBaseFolder(scratch.path());
    if (!m_host->create(voices)) {
      ADD_FAILURE() << m_host->error();
      return;
    }
    m_host->setFirstClone(0);
    m_host->openAll();
    // Crossfades blend frames; these tests compare frames exactly.
    m_host->fillPin(tamsorel::Se1Host::kAllVoices, kCrossfade, 0.0f);
    block();  // the pins' defaults
  }
  ~SamplerRig() {
    if (m_host) m_host->closeAll();
  }

  bool ready() const { return m_host != nullptr && m_host->voiceCount() > 0; }
  // Closes every voice and, when asked, unloads the library at once, as a
  // host does when its last instance of the plug-in goes.
  void close(bool unload) {
    if (m_host) m_host->closeAll();
    m_host.reset();
    if (unload) m_library.unload();
  }
  tamsorel::Se1Host& host() { return *m_host; }
  uint32_t clock() const { return m_host->clock(0); }

  // Pin changes, due at the start of the next block.
  void text(int32_t voice, int32_t pin, const std::string& value) { m_host->queueText(voice, pin, value, clock()); }
  void list(int32_t voice, int32_t pin, int32_t item) { m_host->queueList(voice, pin, item, clock()); }
  void parameter(int32_t voice, int32_t pin, float value) { m_host->queueFloat(voice, pin, value, clock()); }
  // A signal pin held at `value` from the next block on.
  void signal(int32_t voice, int32_t pin, float value) {
    m_host->fillPin(voice, pin, value);
    m_host->queueStatus(voice, pin, se1::ST_ONE_CHANGE, 0, clock());
  }
  void fileName(const std::string& path) { text(0, kFileName, path); }
  void save() { list(0, kSave, 1); }
  void reload() { list(0, kReload, 1); }

  void block() { m_host->process(kBlock); }

  // Runs a block and then more, as a live host goes on, until the file
  // threads the first one started have ended (a save copies a long
  // recording a slice per block before it writes), then one more block, in
  // which the owner takes what they left.
  void settle() {
    plughost::ThreadWatch threads;
    threads.mark();
    block();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!threads.waitForNew(std::chrono::milliseconds(1))) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "a file thread did not end";
      block();
    }
    block();
  }

  const float* output(int32_t voice, int32_t pin) const { return m_host->pinBuffer(voice, pin); }

  // Pin-24 statuses the owner has sent so far.
  int32_t samplesOutStatuses() const {
    int32_t count = 0;
    for (const auto& report : m_host->statusReports())
      if (report.voice == 0 && report.pin == kSamplesOut) ++count;
    return count;
  }

 private:
  tamsorel::PluginLibrary m_library;
  std::unique_ptr<tamsorel::Se1Host> m_host;
};

// Saves the owner's recording under a new name and answers the file. The
// File Name change that names it finds no file, so it loads nothing.
inline SavedFile saveAs(SamplerRig& rig, const Scratch& scratch, const std::string& name) {
  rig.fileName(name);
  rig.save();
  rig.settle();
  return SavedFile(scratch.file(name));
}

}  // namespace fileops
