// The shipped sampler against the reference model (tests/reference) on
// sessions drawn from the fuzzer's bytes: the same comparison as the
// sampler_differential test (tests/differential), frame by frame, status by
// status and sleep by sleep, here under AddressSanitizer and
// UndefinedBehaviorSanitizer and steered by coverage. Any difference is a
// finding: the harness prints what differed first and the input aborts.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "Differential.h"
#include "engine/SamplerModule.h"
#include "interface/SE1Records.h"

namespace {

// What the plug-in's "main" does; its own source exports a symbol named
// main, which libFuzzer has.
tamsorel::se1::Descriptor* makeSampler(tamsorel::se1::HostCallback callback) {
  SamplerModule* module = new (std::nothrow) SamplerModule(reinterpret_cast<SE1HostCallback>(callback));
  return module != nullptr ? reinterpret_cast<tamsorel::se1::Descriptor*>(module->Descriptor()) : nullptr;
}

const std::string& sampleFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/tamsorel-differential-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr || !differential::makeSampleFiles(made)) {
      std::fprintf(stderr, "differential_fuzzer: cannot make the sample files\n");
      std::abort();
    }
    return std::string(made);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  differential::SessionOptions options;
  options.sampleFolder = sampleFolder();
  // Short, busy sessions with small buffers: many inputs a second.
  options.maxFrames = 9000;
  options.maxSampleRate = 22050.0f;
  options.pace = 0.4;
  differential::ByteEntropy entropy(data, size);
  const std::string difference = differential::runSession(&makeSampler, entropy, options, "input");
  if (!difference.empty()) {
    std::fprintf(stderr, "differential_fuzzer: %s\n", difference.c_str());
    std::abort();
  }
  return 0;
}
