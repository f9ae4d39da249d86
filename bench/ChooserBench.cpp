// One MIDI message through the chooser, from the host's event entry to the
// host's MIDI output call, against one bare call through a function pointer.
//
// The chooser is driven by a host of the bare minimum written here: the
// host library's own answer logs every MIDI message it receives, which would
// be most of what this figure measured.

#include <benchmark/benchmark.h>

#include <cstring>

#include "BenchSupport.h"
#include "ReferenceKernels.h"
#include "se2/Se2Abi.h"

namespace bench {
namespace {

using namespace tamsorel::se2;

constexpr int32_t kInputs = 3;  // "Add Midi" pins 4, 5 and 6

struct MinimalHost {
  uint32_t clock = 1000;
  volatile int32_t lastMessage = 0;
  volatile int64_t sent = 0;
};
MinimalHost g_host;

intptr_t callback(ModuleRecord*, int32_t opcode, int32_t, int32_t value, void*, float) {
  switch (opcode) {
    case HC_SAMPLE_TIME:
      return g_host.clock;
    case HC_SEND_MIDI:
      g_host.lastMessage = value;
      g_host.sent = g_host.sent + 1;
      return 0;
    case HC_PIN_COUNT:
      return 4 + kInputs;
    case HC_HOST_VERSION:
      return 100200;
    default:
      return 0;
  }
}

// A list pin's value written where the chooser keeps it, then announced.
void setList(ModuleRecord* record, int32_t pinIndex, int16_t value) {
  PinProperties properties;
  std::memset(&properties, 0, sizeof properties);
  record->dispatcher(record, MD_PIN_PROPERTIES, pinIndex, 0, &properties, 0.0f);
  if (properties.variable != nullptr) *static_cast<int16_t*>(properties.variable) = value;
  Event event{g_host.clock, ET_PIN_STATUS, ST_ONE_CHANGE, 0, pinIndex};
  record->event(record->object, &event);
}

void BM_ChooserMidiMessage(benchmark::State& state) {
  tamsorel::PluginLibrary library;
  if (!library.load(pluginFile("Module"))) {
    state.SkipWithError(library.error().c_str());
    return;
  }
  auto makeModule = library.entry<MakeModuleEntry>("makeModule");
  auto* record = makeModule != nullptr ? static_cast<ModuleRecord*>(makeModule(0, TYPE_MODULE, &callback, 1))
                                       : nullptr;
  if (record == nullptr) {
    state.SkipWithError("makeModule made nothing");
    return;
  }
  record->dispatcher(record, MD_SET_SAMPLE_RATE, 0, 0, nullptr, kSampleRate);
  record->dispatcher(record, MD_SET_BUFFER_SIZE, 0, 256, nullptr, 0.0f);
  record->dispatcher(record, MD_OPEN, 0, 0, nullptr, 0.0f);
  // Input 1, MIDI channel 1 only: the message goes through the input test
  // and the channel test, the longest way through the chooser.
  setList(record, 1, 0);
  setList(record, 0, 1);

  // Note on, channel 1, from input 1.
  Event event{g_host.clock, ET_MIDI, 0x7F3C90, 1, 0};
  const int64_t before = g_host.sent;
  for (auto _ : state) {
    record->event(record->object, &event);
  }
  const int64_t passed = g_host.sent - before;
  record->dispatcher(record, MD_CLOSE, 0, 0, nullptr, 0.0f);
  if (passed != static_cast<int64_t>(state.iterations())) {
    state.SkipWithError("not every message reached the output");
    return;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ChooserMidiMessage);

void BM_BareIndirectCall(benchmark::State& state) {
  // Read through a volatile so the call stays indirect.
  MessageSink volatile sink = &storeMessage;
  volatile int32_t target = 0;
  for (auto _ : state) {
    sink(const_cast<int32_t*>(&target), 0x7F3C90);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BareIndirectCall);

void BM_SixIndirectCalls(benchmark::State& state) {
  MessageSink sinks[6];
  for (MessageSink& sink : sinks) sink = &storeMessage;
  benchmark::DoNotOptimize(sinks);
  volatile int32_t target = 0;
  for (auto _ : state) sixCalls(sinks, const_cast<int32_t*>(&target), 0x7F3C90);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SixIndirectCalls);

// The floor of the calls a message must make, each with its real shape and
// through the same minimal host (see makeMessageFloor); the message takes
// the same input and channel tests.
void BM_ChooserCallsFloor(benchmark::State& state) {
  MessageFloor floor = makeMessageFloor(&callback, 1, 0);
  FloorEvent event{g_host.clock, ET_MIDI, 0x7F3C90, 1, 0};
  const int64_t before = g_host.sent;
  for (auto _ : state) floor.entry(floor.object, &event);
  const int64_t passed = g_host.sent - before;
  destroyMessageFloor(floor);
  if (passed != static_cast<int64_t>(state.iterations())) {
    state.SkipWithError("not every message reached the output");
    return;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ChooserCallsFloor);

}  // namespace
}  // namespace bench
