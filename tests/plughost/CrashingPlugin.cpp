// A first-generation plug-in that crashes on purpose: in its process call,
// or (built with CRASH_IN_PIN_PROPERTIES) when the host asks for its second
// pin, so that "plughost info" meets the crash too.
#include <cstring>
#include <new>

#include "interface/SE1Records.h"

namespace {

struct Crashing {
  SE1Descriptor descriptor;
  float* in = nullptr;
  float* out = nullptr;
};

// Where the crash writes: volatile, so the compiler keeps the write.
float* volatile g_nowhere = nullptr;

int32_t dispatcher(SE1Descriptor* d, int32_t opcode, int32_t index, int32_t, void* ptr, float) {
  Crashing* c = static_cast<Crashing*>(d->object);
  switch (opcode) {
    case MD_CLOSE:
      delete c;
      return 1;
    case MD_PIN_PROPERTIES: {
      if (ptr == nullptr || index < 0 || index > 1) return 0;
#ifdef CRASH_IN_PIN_PROPERTIES
      if (index == 1) *g_nowhere = 1.0f;
#endif
      SE1PinProperties* p = static_cast<SE1PinProperties*>(ptr);
      p->value_address = index == 0 ? static_cast<void*>(&c->in) : static_cast<void*>(&c->out);
      p->direction = index == 0 ? DR_IN : DR_OUT;
      p->datatype = DT_FSAMPLE;
      p->name = index == 0 ? "In" : "Out";
      return 1;
    }
    case MD_VERSION:
      return SE1_INTERFACE_VERSION;
    default:
      return 0;
  }
}

void process(SE1Descriptor*, int32_t offset, int32_t) { g_nowhere[offset] = 1.0f; }

}  // namespace

extern "C" {
#ifdef _WIN32
SE1Descriptor* CrashingMain(SE1HostCallback callback);
#else
__attribute__((visibility("default"))) SE1Descriptor* CrashingMain(SE1HostCallback callback) __asm__("main");
#endif

SE1Descriptor* CrashingMain(SE1HostCallback) {
  Crashing* c = new (std::nothrow) Crashing;
  if (c == nullptr) return nullptr;
  std::memset(&c->descriptor, 0, sizeof c->descriptor);
  c->descriptor.magic = SE1_DESCRIPTOR_MAGIC;
  c->descriptor.dispatcher = &dispatcher;
  c->descriptor.object = c;
  c->descriptor.word_40 = 1;
  c->descriptor.process = &process;
  return &c->descriptor;
}
}
