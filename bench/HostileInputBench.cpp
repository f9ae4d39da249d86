// Input a host or a file can make as costly as it likes, handled on the
// audio thread: a WAV file of a million tiny chunks opened by a File Name
// load, and 40,000 events queued for one block. Each against the floor of the
// same work: reading the same bytes in pieces and stepping over the chunk
// headers in memory; appending the same records to a list with a tail.

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "files/FileLayer.h"
#include "files/WavFile.h"
#include "se1/Se1Abi.h"

namespace bench {

namespace {

namespace se1 = tamsorel::se1;

constexpr int32_t kTinyChunks = 1000000;
constexpr int32_t kEvents = 40000;

void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putId(std::vector<uint8_t>& b, const char* id) { b.insert(b.end(), id, id + 4); }

// A million 2-byte chunks, then a stereo format, a sampler and a data chunk.
const std::string& manyChunksFile() {
  static const std::string path = [] {
    std::vector<uint8_t> body;
    body.reserve(static_cast<size_t>(kTinyChunks) * 10 + 256);
    putId(body, "WAVE");
    for (int32_t k = 0; k < kTinyChunks; ++k) {
      putId(body, "junk");
      put32(body, 2);
      body.push_back(static_cast<uint8_t>(k));
      body.push_back(static_cast<uint8_t>(k >> 8));
    }
    putId(body, "fmt ");
    put32(body, 16);
    for (uint32_t w : {0x00020001u, 44100u, 44100u * 4, 0x00100004u}) put32(body, w);
    putId(body, "smpl");
    put32(body, 64);
    for (int i = 0; i < 16; ++i) put32(body, i == 7 ? 1u : (i == 8 ? 4u : 0u));
    putId(body, "data");
    put32(body, 16);
    for (int i = 0; i < 4; ++i) put32(body, 0x01000100u);
    std::vector<uint8_t> file;
    putId(file, "RIFF");
    put32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    const std::string name = scratchFolder() + "/many-chunks.wav";
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return out.good() ? name : std::string();
  }();
  return path;
}

// What a File Name load does first: open the file and walk its chunks.
void BM_ManyChunksOpen(benchmark::State& state) {
  const std::string& path = manyChunksFile();
  if (path.empty()) {
    state.SkipWithError("the file was not written");
    return;
  }
  for (auto _ : state) {
    WavFile file;
    if (file.openForReading(path.c_str()) != WavOk) {
      state.SkipWithError("the file did not open");
      return;
    }
    benchmark::DoNotOptimize(file.channelCount());
  }
}
BENCHMARK(BM_ManyChunksOpen)->Unit(benchmark::kMillisecond);

// The floor: read the file in 16 KiB pieces and step from chunk header to
// chunk header in memory until the data chunk.
void BM_ManyChunksPlainScan(benchmark::State& state) {
  const std::string& path = manyChunksFile();
  if (path.empty()) {
    state.SkipWithError("the file was not written");
    return;
  }
  std::vector<uint8_t> piece(16384 + 8);
  for (auto _ : state) {
    const FileHandle file = fileOpenForReading(path.c_str());
    if (file == kInvalidFileHandle) {
      state.SkipWithError("cannot open the file");
      return;
    }
    uint64_t next = 12;  // file offset of the next chunk header
    uint64_t pieceStart = 0;  // file offset of piece[0]
    size_t pieceBytes = 0;
    bool found = false;
    while (!found) {
      const uint64_t end = pieceStart + pieceBytes;
      if (next + 8 > end) {
        // The header is cut or not read yet: keep what there is of it and
        // read on behind it (or go where a skip led).
        const size_t keep = next < end ? static_cast<size_t>(end - next) : 0;
        int64_t at = 0;
        if (keep > 0) {
          std::memmove(piece.data(), piece.data() + (next - pieceStart), keep);
        } else if (next != end && !fileSeek(file, static_cast<int64_t>(next), FileOrigin::Begin, at)) {
          break;
        }
        uint32_t got = 0;
        if (!fileRead(file, piece.data() + keep, 16384, got) || got == 0) break;
        pieceStart = next;
        pieceBytes = keep + got;
        continue;
      }
      const uint8_t* header = piece.data() + (next - pieceStart);
      uint32_t size = 0;
      std::memcpy(&size, header + 4, 4);
      found = std::memcmp(header, "data", 4) == 0;
      next += 8 + size + (size & 1);
    }
    fileClose(file);
    if (!found) {
      state.SkipWithError("the scan found no data chunk");
      return;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_ManyChunksPlainScan)->Unit(benchmark::kMillisecond);

// 40,000 MIDI events for the block to come, all with its first clock (a
// burst the host delivers at once), through the dispatcher as a host queues
// them, then that block, which hands every one to the sampler.
void BM_QueueEventsForOneBlock(benchmark::State& state) {
  SamplerRig rig(1, 64);
  if (!rig.ok()) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  se1::Descriptor* d = rig.host().descriptor(0);
  uint32_t clock = rig.host().clock(0);
  se1::HostEvent event{0, 2 /* EK_MIDI */, 0x90, 0, 0};
  for (auto _ : state) {
    event.time_stamp = clock;
    for (int32_t k = 0; k < kEvents; ++k) {
      event.data1 = 0x90 | (k << 8);
      d->dispatcher(d, 7 /* MD_ADD_EVENT */, 0, 0, &event, 0.0f);
    }
    rig.processDirect(0);
    clock += 64;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEvents);
}
BENCHMARK(BM_QueueEventsForOneBlock)->Unit(benchmark::kMicrosecond);

// The floor: the same records copied into reused nodes appended at a tail,
// then taken from the head, each handed to a function through a pointer.
struct FloorNode {
  se1::HostEvent event;
  FloorNode* next;
};
void deliverFloor(const se1::HostEvent& e, int32_t* sink) { *sink += e.data1; }
void (*volatile g_deliver)(const se1::HostEvent&, int32_t*) = &deliverFloor;

void BM_QueueEventsFloor(benchmark::State& state) {
  std::vector<FloorNode> nodes(kEvents);
  se1::HostEvent event{0, 2, 0x90, 0, 0};
  int32_t sink = 0;
  for (auto _ : state) {
    FloorNode* head = nullptr;
    FloorNode* tail = nullptr;
    for (int32_t k = 0; k < kEvents; ++k) {
      event.data1 = 0x90 | (k << 8);
      FloorNode* node = &nodes[static_cast<size_t>(k)];
      benchmark::DoNotOptimize(node);
      node->event = event;
      node->next = nullptr;
      if (tail == nullptr) {
        head = node;
      } else {
        tail->next = node;
      }
      tail = node;
    }
    for (FloorNode* n = head; n != nullptr; n = n->next) g_deliver(n->event, &sink);
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEvents);
}
BENCHMARK(BM_QueueEventsFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace bench
