// A first-generation plug-in with the faults plughost validate is there to
// find, and nothing else wrong: its records and opcodes are in order, and a
// finite normal signal comes out finite. But it
//   - turns a denormal input into an infinite output (a "safe" reciprocal
//     that is not),
//   - allocates a scratch buffer in every process call,
//   - keeps counters shared by all instances (of its calls and of the
//     instances alive), so instances on different threads disturb each
//     other's output. The count of instances makes the fault show whenever
//     the threads overlap at all, however the scheduler interleaves them.
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "interface/SE1Records.h"

namespace {

// Shared by every instance: the fault the threads check is for. Atomic, so
// the fault is one of behaviour, not a data race.
std::atomic<uint32_t> g_calls{0};
std::atomic<int32_t> g_alive{0};
// One module of two clones alone never sees more instances than this.
constexpr int32_t kAloneInstances = 2;

struct Faulty {
  SE1Descriptor descriptor;
  SE1HostCallback callback;
  float* in = nullptr;   // pin 0's buffer, set by the host
  float* out = nullptr;  // pin 1's buffer, set by the host
  int32_t pending = 0;   // events queued since the last process call
};

int32_t dispatcher(SE1Descriptor* d, int32_t opcode, int32_t index, int32_t, void* ptr, float) {
  Faulty* f = static_cast<Faulty*>(d->object);
  switch (opcode) {
    case MD_CLOSE:
      g_alive.fetch_sub(1);
      delete f;
      return 1;
    case MD_PIN_PROPERTIES: {
      if (ptr == nullptr || index < 0 || index > 1) return 0;
      SE1PinProperties* p = static_cast<SE1PinProperties*>(ptr);
      p->value_address = index == 0 ? static_cast<void*>(&f->in) : static_cast<void*>(&f->out);
      p->direction = index == 0 ? DR_IN : DR_OUT;
      p->datatype = DT_FSAMPLE;
      p->name = index == 0 ? "In" : "Out";
      if (index == 0) p->default_value = "0";
      return 1;
    }
    case MD_MODULE_PROPERTIES: {
      if (ptr == nullptr) return 0;
      SE1ModuleProperties* m = static_cast<SE1ModuleProperties*>(ptr);
      m->name = "Faulty";
      m->unique_id = "validate test plug-in";
      m->about = "faults on purpose";
      m->flags = 0;
      return 1;
    }
    case MD_ADD_EVENT:
      ++f->pending;
      return 0;
    case MD_EVENTS_EMPTY:
      return f->pending == 0 ? 1 : 0;
    case MD_VERSION:
      return SE1_INTERFACE_VERSION;
    default:
      return 0;
  }
}

void process(SE1Descriptor* d, int32_t offset, int32_t frames) {
  Faulty* f = static_cast<Faulty*>(d->object);
  f->pending = 0;
  if (f->in == nullptr || f->out == nullptr || frames <= 0) return;
  float* scratch = new float[static_cast<size_t>(frames)];
  const float drift = (g_calls.fetch_add(1) % 2 + (g_alive.load() > kAloneInstances ? 1 : 0)) * 1e-3f;
  for (int32_t i = 0; i < frames; ++i) {
    const float x = f->in[offset + i];
    scratch[i] = x != 0.0f && std::fabs(x) < FLT_MIN ? 1.0f / (x * 1e30f) * 1e30f : x;
  }
  for (int32_t i = 0; i < frames; ++i) f->out[offset + i] = scratch[i] + drift;
  delete[] scratch;
}

}  // namespace

extern "C" {
#ifdef _WIN32
SE1Descriptor* FaultyMain(SE1HostCallback callback);
#else
__attribute__((visibility("default"))) SE1Descriptor* FaultyMain(SE1HostCallback callback) __asm__("main");
#endif

SE1Descriptor* FaultyMain(SE1HostCallback callback) {
  Faulty* f = new (std::nothrow) Faulty;
  if (f == nullptr) return nullptr;
  g_alive.fetch_add(1);
  std::memset(&f->descriptor, 0, sizeof f->descriptor);
  f->descriptor.magic = SE1_DESCRIPTOR_MAGIC;
  f->descriptor.dispatcher = &dispatcher;
  f->descriptor.object = f;
  f->descriptor.word_40 = 1;
  f->descriptor.process = &process;
  f->callback = callback;
  return &f->descriptor;
}
}
